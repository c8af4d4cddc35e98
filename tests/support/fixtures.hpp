#pragma once
// Test fixtures made at test time: temporary directories, generated audio
// (a WAV written here, encoded by the delivered ffmpeg) and fake ffmpeg scripts.

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace klarvo {

// An error in a failed expectation's message: its text on the wire.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << wire_text(error); }

}  // namespace klarvo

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
void write_wav(const std::filesystem::path& file, double seconds, int sample_rate = 44100, int channels = 2);

// An MP3 (libmp3lame) or M4A (aac) file of that length, encoded by the
// delivered ffmpeg; the container follows the extension of file (any case).
void make_audio(const std::filesystem::path& file, double seconds);

// A sine of a frequency and a peak level (1 = full scale).
struct Tone {
  double hz;
  double level;
};

// A 16-bit PCM WAV of sines, plus white noise of that peak level; every
// channel the same unless channel_gains (one per channel) scale them.
void write_tones(const std::filesystem::path& file, double seconds, int sample_rate, int channels,
                 const std::vector<Tone>& tones, double noise = 0, const std::vector<double>& channel_gains = {});

// Runs the delivered ffmpeg with these arguments (after "-y -v error");
// throws with the command when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

// Integrated loudness and true peak as ffmpeg's own ebur128 filter
// (peak=true) reports them for the file's first audio stream: a meter
// independent of the program's own. scratch holds its log.
struct Ebur128Reading {
  double integrated_lufs;
  double true_peak_dbtp;
};
Ebur128Reading ebur128_reference(const std::filesystem::path& file, const std::filesystem::path& scratch);

// Small valid pictures: a 2 × 2 PNG and an 8 × 8 grey baseline JPEG.
std::string tiny_png();
std::string tiny_jpeg();

// Replaces the MP3 file's ID3v2 tag by one with a title (TIT2) and, unless
// picture is empty, this picture as its front cover (APIC).
void tag_mp3_with_cover(const std::filesystem::path& mp3, const std::string& title, const std::string& picture,
                        const std::string& mime);

// Writes an executable /bin/sh script with the given body (after the shebang).
void write_script(const std::filesystem::path& file, const std::string& body);

void write_file(const std::filesystem::path& file, const std::string& bytes);
// What a non-blocking descriptor (a pipe's read end) holds right now.
std::string read_available(int fd);
std::string read_file(const std::filesystem::path& file);

}  // namespace klarvo::testing
