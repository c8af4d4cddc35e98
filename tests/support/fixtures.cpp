/*
 * Creates test inputs at run time: temporary directories, scoped environment changes, synthetic
 * WAV files, files encoded by the delivered ffmpeg through the shell, a reference loudness reading
 * parsed from ffmpeg's log, tiny PNG and JPEG pictures and ID3 tags. put_wav_header serves both
 * write_wav and write_tones, and write_wav feeds make_audio. be32, crc32 and png_chunk together
 * build tiny_png. read_file and write_file do the plain file work for the tagging, script and
 * logging helpers.
 */
#include "fixtures.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace klarvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "klarvo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own buffer;
  // throwing here means no TempDir exists without a directory.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Every error is collected in ignored, so the destructor never throws, even when removal fails
// part way.
TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Permission is added when the iterator stands on the directory's entry, before increment
    // descends into it, so a directory without read permission can still be entered. Symlinks are
    // passed over so that no target outside the tree is changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

// The old value is saved before anything is changed; had_value_ keeps an unset variable apart from
// one set to the empty string, so the destructor can restore either exactly.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value) ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

// Nested ScopedEnv objects for the same name restore correctly only when destroyed in reverse
// order, which C++ scopes and member order give.
ScopedEnv::~ScopedEnv() {
  if (had_value_) ::setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// The path is fixed when the tests are compiled, through the KLARVO_TEST_FFMPEG definition.
fs::path delivered_ffmpeg() { return KLARVO_TEST_FFMPEG; }

namespace {

// Low byte first: 0x1234 with two bytes gives 0x34 then 0x12.
void put_le(std::ostream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The header of a 16-bit PCM WAV with that many frames.
void put_wav_header(std::ostream& out, std::uint32_t frames, int sample_rate, int channels) {
  const auto rate = static_cast<std::uint32_t>(sample_rate), count = static_cast<std::uint32_t>(channels);
  // Two bytes per sample per channel: 44100 frames in stereo give 176400 data bytes.
  const std::uint32_t data_bytes = frames * count * 2;
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field: 36 header bytes plus the data, e.g. 176436.
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, count, 2);
  put_le(out, rate, 4);
  // Byte rate and then block align, e.g. 44100 × 2 × 2 = 176400 and 4 for stereo.
  put_le(out, rate * count * 2, 4);
  put_le(out, count * 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void write_wav(const fs::path& file, double seconds, int sample_rate, int channels) {
  // The frame count is truncated: 1.5 s at 44100 Hz gives 66150 frames.
  const auto frames = static_cast<std::uint32_t>(seconds * sample_rate);
  std::ofstream out(file, std::ios::binary);
  put_wav_header(out, frames, sample_rate, channels);
  // A fixed seed makes every call with the same arguments write the same bytes.
  std::mt19937 noise(42);
  std::uniform_real_distribution<double> hiss(-1.0, 1.0);
  const double tones[] = {220.0, 277.2, 329.6, 7500.0, 11000.0, 15000.0};
  const double levels[] = {0.18, 0.14, 0.12, 0.05, 0.04, 0.03};
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    double sample = 0.02 * hiss(noise);
    // The six levels add up to 0.56 and the hiss to at most 0.02, so the sum stays within ±0.58
    // and the clamp does not change it.
    for (int k = 0; k < 6; ++k) sample += levels[k] * std::sin(2 * M_PI * tones[k] * t);
    const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32000));
    // Every channel gets the same sample.
    for (int c = 0; c < channels; ++c) put_le(out, static_cast<std::uint16_t>(value), 2);
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The temporary WAV sits beside the target; any extension other than .m4a (compared in lower case)
// yields an MP3.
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
  // Each argument is wrapped in single quotes so paths with spaces survive the shell.
  for (const auto& a : args) command << '\'' << a << "' ";
  const int status = std::system(command.str().c_str());
  // The WAV is removed before the result is checked, so it goes on failure too.
  fs::remove(wav);
  if (status != 0 || !fs::exists(file))
    throw std::runtime_error("encoding a fixture failed (is build/bin/ffmpeg built?): " + command.str());
}

void write_tones(const fs::path& file, double seconds, int sample_rate, int channels, const std::vector<Tone>& tones,
                 double noise, const std::vector<double>& channel_gains) {
  // Unlike write_wav, nothing here bounds the sum, so loud tones are clipped by the clamp below.
  const auto frames = static_cast<std::uint32_t>(seconds * sample_rate);
  std::ofstream out(file, std::ios::binary);
  put_wav_header(out, frames, sample_rate, channels);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    double sample = noise * white(random);
    for (const Tone& tone : tones) sample += tone.level * std::sin(2 * M_PI * tone.hz * t);
    for (int c = 0; c < channels; ++c) {
      // A non-empty channel_gains is indexed once per channel, so it needs at least channels
      // entries.
      const double gain = channel_gains.empty() ? 1.0 : channel_gains[static_cast<std::size_t>(c)];
      const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample * gain, -1.0, 1.0) * 32767));
      put_le(out, static_cast<std::uint16_t>(value), 2);
    }
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ffmpeg decodes the first audio stream through its ebur128 filter and throws the audio away at
// /dev/null; only stderr, written to the log, is read.
Ebur128Reading ebur128_reference(const fs::path& file, const fs::path& scratch) {
  const fs::path log = scratch / "ebur128.log";
  const std::string command = "'" + delivered_ffmpeg().string() + "' -hide_banner -nostats -i '" + file.string() +
                              "' -map 0:a:0 -af ebur128=peak=true -f f32le -y /dev/null 2>'" + log.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ebur128 failed: " + command);
  const std::string text = read_file(log);
  // rfind takes the last "Summary:" in the log, and both values are searched only after it, so
  // figures printed earlier in the log cannot match.
  const auto at = text.rfind("Summary:");
  if (at == std::string::npos) throw std::runtime_error("no ebur128 summary in:\n" + text);
  const std::string summary = text.substr(at);
  std::smatch integrated, peak;
  if (!std::regex_search(summary, integrated, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ||
      !std::regex_search(summary, peak, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)")))
    throw std::runtime_error("no ebur128 summary in:\n" + text);
  return {std::stod(integrated[1]), std::stod(peak[1])};
}

// The caller's arguments come after "-y -v error", each in single quotes.
void run_ffmpeg(const std::vector<std::string>& args) {
  std::ostringstream command;
  command << '\'' << delivered_ffmpeg().string() << "' -y -v error";
  for (const auto& a : args) command << " '" << a << '\'';
  if (std::system(command.str().c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command.str());
}

namespace {

// High byte first: 14 gives 00 00 00 0E.
std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// Bitwise reflected CRC-32 as PNG chunks carry it: 0u - (crc & 1u) is all ones when the low bit is
// set and zero otherwise, so the polynomial is XORed in only then.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string png_chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the CRC covers type and data.
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

}  // namespace

std::string tiny_png() {
  // Two rows of two RGB pixels, each row after its filter byte, in one
  // stored (uncompressed) deflate block of a zlib stream.
  const std::string rows("\0\xff\0\0\0\xff\0\0\0\0\xff\xff\xff\xff", 14);
  // The Adler-32 checksum of the uncompressed rows, which the zlib stream ends with, big-endian,
  // below.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const auto size = static_cast<std::uint16_t>(rows.size());
  std::string zlib("\x78\x01\x01", 3);
  zlib += static_cast<char>(size & 0xff);
  zlib += static_cast<char>(size >> 8);
  // A stored block gives its length and then its ones' complement, both low byte first: 14 gives
  // 0E 00 then F1 FF.
  zlib += static_cast<char>(~size & 0xff);
  zlib += static_cast<char>((~size >> 8) & 0xff);
  zlib += rows + be32((b << 16) | a);
  const std::string header = be32(2) + be32(2) + std::string("\x08\x02\0\0\0", 5);  // 8-bit RGB
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", zlib) +
         png_chunk("IEND", "");
}

std::string tiny_jpeg() {
  std::string jpeg("\xff\xd8", 2);  // start of image
  // One quantisation table of ones.
  jpeg += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x01');
  // Baseline, 8 bits, 8 × 8, one component with table 0.
  jpeg += std::string("\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  // Huffman tables with one code each ("0"): DC difference 0, AC end of block.
  const std::string one_code = std::string("\x01", 1) + std::string(15, '\0') + std::string("\0", 1);
  jpeg += std::string("\xff\xc4\x00\x14\x00", 5) + one_code;
  jpeg += std::string("\xff\xc4\x00\x14\x10", 5) + one_code;
  jpeg += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);  // start of scan
  jpeg += std::string("\x3f\xff\xd9", 3);                               // bits 00 (grey block), padding; end of image
  return jpeg;
}

void tag_mp3_with_cover(const fs::path& mp3, const std::string& title, const std::string& picture,
                        const std::string& mime) {
  std::string audio = read_file(mp3);
  // An existing ID3v2 tag is cut off: its size field holds 7 bits per byte, so size bytes 00 00 02
  // 01 give 257 and 267 bytes go, plus 10 more when flag bit 0x10 marks a footer.
  if (audio.starts_with("ID3") && audio.size() >= 10) {
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = size * 128 + (static_cast<unsigned char>(audio[i]) & 0x7f);
    audio.erase(0, 10 + size + ((audio[5] & 0x10) ? 10 : 0));
  }
  const auto frame = [](const std::string& id, const std::string& body) {
    // A frame is its ID, a 4-byte big-endian body size, two zero flag bytes and the body.
    return id + be32(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
  };
  // ID3v2.3: plain 32-bit frame sizes; text encoding 0 (Latin-1).
  std::string frames = frame("TIT2", std::string(1, '\0') + title);
  if (!picture.empty())
    frames += frame(
        "APIC", std::string(1, '\0') + mime + std::string(1, '\0') + "\x03" + "Cover" + std::string(1, '\0') + picture);
  std::string tag = std::string("ID3\x03\0\0", 6);
  const auto size = static_cast<std::uint32_t>(frames.size());
  // The tag size is written 7 bits per byte across four bytes: 300 gives 00 00 02 2C.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7f);
  write_file(mp3, tag + frames + audio);
}

// Written beside and renamed over: a child of an earlier test step may still
// run the old script, and writing into a file being executed fails (ETXTBSY).
void write_script(const fs::path& file, const std::string& body) {
  const fs::path fresh = file.string() + ".new";
  write_file(fresh, "#!/bin/sh\n" + body + "\n");
  // Without a perm_options argument this replaces the mode: owner rwx, group r-x, others nothing.
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // rename swaps in a new file, so a process still running the old script keeps its own copy.
  fs::rename(fresh, file);
}

void write_file(const fs::path& file, const std::string& bytes) {
  // Truncates any earlier content; a failed open or write throws with the path.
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
  // Reads until read returns 0 or -1; on a non-blocking descriptor an empty pipe returns -1, which
  // ends the loop with what was buffered. Errors end it the same way, without a report.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace klarvo::testing
