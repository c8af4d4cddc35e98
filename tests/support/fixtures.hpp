#pragma once
// Test fixtures made at test time: temporary directories, generated audio
// (a WAV written here, encoded by the delivered ffmpeg) and fake ffmpeg scripts.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace klarvo::testing {

// A fresh directory under the system's temporary directory, removed (with
// everything in it) when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// The ffmpeg built by scripts/build-ffmpeg.
std::filesystem::path delivered_ffmpeg();

// A 16-bit PCM WAV: a chord with bright overtones and a little hiss.
void write_wav(const std::filesystem::path& file, double seconds, int sample_rate = 44100,
               int channels = 2);

// An MP3 (libmp3lame) or M4A (aac) file of that length, encoded by the
// delivered ffmpeg; the container follows the extension of file (any case).
void make_audio(const std::filesystem::path& file, double seconds);

// Writes an executable /bin/sh script with the given body (after the shebang).
void write_script(const std::filesystem::path& file, const std::string& body);

void write_file(const std::filesystem::path& file, const std::string& bytes);
// What a non-blocking descriptor (a pipe's read end) holds right now.
std::string read_available(int fd);
std::string read_file(const std::filesystem::path& file);

}  // namespace klarvo::testing
