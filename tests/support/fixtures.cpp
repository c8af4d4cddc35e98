#include "fixtures.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace klarvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "klarvo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value) ::setenv(name_.c_str(), value, 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) ::setenv(name_.c_str(), old_value_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

fs::path delivered_ffmpeg() { return KLARVO_TEST_FFMPEG; }

namespace {

void put_le(std::ostream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void write_wav(const fs::path& file, double seconds, int sample_rate, int channels) {
  const auto frames = static_cast<std::uint32_t>(seconds * sample_rate);
  const std::uint32_t data_bytes = frames * channels * 2;
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, channels, 2);
  put_le(out, sample_rate, 4);
  put_le(out, sample_rate * channels * 2, 4);
  put_le(out, channels * 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  std::mt19937 noise(42);
  std::uniform_real_distribution<double> hiss(-1.0, 1.0);
  const double tones[] = {220.0, 277.2, 329.6, 7500.0, 11000.0, 15000.0};
  const double levels[] = {0.18, 0.14, 0.12, 0.05, 0.04, 0.03};
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    double sample = 0.02 * hiss(noise);
    for (int k = 0; k < 6; ++k) sample += levels[k] * std::sin(2 * M_PI * tones[k] * t);
    const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32000));
    for (int c = 0; c < channels; ++c) put_le(out, static_cast<std::uint16_t>(value), 2);
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void make_audio(const fs::path& file, double seconds) {
  const fs::path wav = fs::path(file).concat(".source.wav");
  write_wav(wav, seconds);
  const std::string ext = lower(file.extension().string());
  std::vector<std::string> args = {delivered_ffmpeg().string(), "-y", "-v", "error", "-i", wav.string()};
  if (ext == ".m4a") {
    for (const char* a : {"-c:a", "aac", "-b:a", "192k", "-f", "ipod"}) args.emplace_back(a);
  } else {
    for (const char* a : {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}) args.emplace_back(a);
  }
  args.push_back(file.string());
  std::ostringstream command;
  for (const auto& a : args) command << '\'' << a << "' ";
  const int status = std::system(command.str().c_str());
  fs::remove(wav);
  if (status != 0 || !fs::exists(file))
    throw std::runtime_error("encoding a fixture failed (is build/bin/ffmpeg built?): " + command.str());
}

void write_script(const fs::path& file, const std::string& body) {
  write_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string read_available(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace klarvo::testing
