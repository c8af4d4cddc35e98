/*
 * Builds audio inputs for decoder tests: make_signal computes interleaved 16-bit PCM in memory,
 * and write_encoded turns it into a file. For MP3 and AAC that means a temporary WAV from
 * write_pcm_wav encoded by the delivered ffmpeg. For ALAC it means write_alac_m4a, which assembles
 * an MP4 by hand from uncompressed frames packed by BitWriter. prepend_garbage, cut_inside_a_frame
 * and add_cover_tag then damage or enlarge an existing file in place.
 */
#include "input_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fixtures.hpp"

namespace klarvo::testing {

namespace fs = std::filesystem;

namespace {

std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// High byte first, from a 64-bit value so sizes and offsets fit: be(8, 4) gives 00 00 00 08.
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::string zeros(std::size_t count) { return std::string(count, '\0'); }

// Options go between the input and the output path; a nonzero exit or a missing output throws with
// the command.
void encode_with_ffmpeg(const fs::path& source, const fs::path& file, const std::vector<std::string>& options) {
  std::ostringstream command;
  command << '\'' << delivered_ffmpeg().string() << "' -y -v error -i '" << source.string() << '\'';
  for (const auto& option : options) command << " '" << option << '\'';
  command << " '" << file.string() << '\'';
  if (std::system(command.str().c_str()) != 0 || !fs::exists(file))
    throw std::runtime_error("encoding a fixture failed: " + command.str());
}

// A constant bit rate libmp3lame takes at this rate: MPEG-2.5 (up to
// 12 kHz) and MPEG-2 (up to 24 kHz) layer III allow at most 160 kbit/s.
std::string mp3_constant_bit_rate(int sample_rate) {
  // 8000 Hz gives 32k, 22050 Hz gives 64k and 44100 Hz gives 192k.
  if (sample_rate <= 12000) return "32k";
  if (sample_rate <= 24000) return "64k";
  return "192k";
}

// ---- ALAC in MP4 --------------------------------------------------------------

constexpr std::uint32_t alac_frame_samples = 4096;

std::string box(const std::string& type, const std::string& content) {
  // The size counts the 8-byte header too: an empty box is 8 bytes long.
  return be(8 + content.size(), 4) + type + content;
}

// The four zero bytes are version and flags.
std::string full_box(const std::string& type, const std::string& content) { return box(type, zeros(4) + content); }

// Writes bits most significant first.
class BitWriter {
 public:
  // Bits go in from bit bits-1 down to bit 0, and a byte is appended as soon as eight are
  // gathered: put(1, 3) then put(0, 5) gives 0x20.
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<unsigned char>((current_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) flush_byte();
    }
  }
  // Pads the last byte with zero bits; bytes_ is moved out, so each writer yields its bytes once.
  std::string finish() {
    while (filled_ != 0) put(0, 1);
    return std::move(bytes_);
  }

 private:
  void flush_byte() {
    bytes_ += static_cast<char>(current_);
    current_ = 0;
    filled_ = 0;
  }
  std::string bytes_;
  // current_ holds the bits of the byte in progress, and filled_ counts them, from 0 to 7 between
  // calls.
  unsigned char current_ = 0;
  int filled_ = 0;
};

// One frame: a mono (SCE) or stereo (CPE) element marked "not compressed",
// with its own sample count when it is short, then the end tag.
std::string alac_frame(const Pcm& pcm, std::size_t first, std::uint32_t count) {
  BitWriter bits;
  bits.put(pcm.channels == 2 ? 1 : 0, 3);  // element type
  bits.put(0, 4);                          // element instance
  bits.put(0, 12);                         // unused
  // Only a frame of other than 4096 samples carries its count; write_alac_m4a makes only the last
  // frame shorter.
  const bool short_frame = count != alac_frame_samples;
  bits.put(short_frame ? 1 : 0, 1);  // has size
  bits.put(0, 2);                    // no extra bits
  bits.put(1, 1);                    // not compressed
  if (short_frame) bits.put(count, 32);
  for (std::size_t i = 0; i < std::size_t{count} * pcm.channels; ++i)
    bits.put(static_cast<std::uint16_t>(pcm.samples[first * pcm.channels + i]), 16);
  bits.put(7, 3);  // end
  return bits.finish();
}

std::string alac_sample_entry(const Pcm& pcm, std::uint32_t max_frame_bytes) {
  const auto rate = static_cast<std::uint32_t>(pcm.sample_rate);
  // frame length, compatible version, bit depth, rice history mult, initial
  // history, rice limit, channels, max run, max frame bytes, average bit rate, rate
  const std::string config = be(alac_frame_samples, 4) + be(0, 1) + be(16, 1) + be(40, 1) + be(10, 1) + be(14, 1) +
                             be(static_cast<std::uint32_t>(pcm.channels), 1) + be(255, 2) + be(max_frame_bytes, 4) +
                             be(rate * 16 * static_cast<std::uint32_t>(pcm.channels), 4) + be(rate, 4);
  const std::string sound = zeros(6) + be(1, 2)                                            // data reference index
                            + zeros(8)                                                     // version, revision, vendor
                            + be(static_cast<std::uint32_t>(pcm.channels), 2) + be(16, 2)  // channels, sample size
                            + zeros(4)                       // compression id, packet size
                            + be((rate & 0xffff) << 16, 4);  // rate as 16.16
  // The sound fields of the sample entry, then the codec configuration in a nested full box.
  return box("alac", sound + full_box("alac", config));
}

// Nine 32-bit fields, with ones on the diagonal in the fixed-point forms that mvhd and tkhd use.
std::string matrix() { return be(0x00010000, 4) + zeros(12) + be(0x00010000, 4) + zeros(12) + be(0x40000000, 4); }

}  // namespace

Pcm make_signal(Signal signal, double seconds, int sample_rate, int channels) {
  Pcm pcm{sample_rate, channels, {}};
  // Rounded rather than truncated: 0.5 s at 44100 Hz gives 22050 frames.
  const auto frames = static_cast<std::size_t>(std::lround(seconds * sample_rate));
  pcm.samples.reserve(frames * static_cast<std::size_t>(channels));
  std::mt19937 noise(42);
  std::uniform_real_distribution<double> hiss(-1.0, 1.0);
  const double tones[] = {220.0, 277.2, 329.6, 7500.0, 11000.0, 15000.0};
  const double levels[] = {0.18, 0.14, 0.12, 0.05, 0.04, 0.03};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    // The hiss is drawn for every frame whatever the signal, so the noise sequence is the same for
    // each kind.
    double chord = 0.02 * hiss(noise);
    for (int k = 0; k < 6; ++k)
      if (tones[k] < 0.45 * sample_rate) chord += levels[k] * std::sin(2 * M_PI * tones[k] * t);
    double value = 0;
    switch (signal) {
      case Signal::music:
        value = chord;
        break;
      case Signal::silence:
        value = 0;
        break;
      case Signal::full_scale_square:
        // A 441 Hz square wave at ±1, which becomes ±32767.
        value = std::sin(2 * M_PI * 441.0 * t) >= 0 ? 1.0 : -1.0;
        break;
      case Signal::dc_offset:
        // A quarter of full scale offset with the chord at half its level, so peaks stay inside
        // the clamp.
        value = 0.25 + 0.5 * chord;
        break;
    }
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    for (int c = 0; c < channels; ++c) pcm.samples.push_back(sample);
  }
  return pcm;
}

void write_pcm_wav(const fs::path& file, const Pcm& pcm) {
  const auto channels = static_cast<std::uint32_t>(pcm.channels);
  const auto rate = static_cast<std::uint32_t>(pcm.sample_rate);
  // samples already holds every channel, so each element is two bytes.
  const auto data_bytes = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  std::string bytes = "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
                      le(rate, 4) + le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" +
                      le(data_bytes, 4);
  for (const std::int16_t sample : pcm.samples) bytes += le(static_cast<std::uint16_t>(sample), 2);
  write_file(file, bytes);
}

void write_encoded(const fs::path& file, const Pcm& pcm, Encoding encoding) {
  // ALAC is written directly; the other encodings go through a WAV beside the target.
  if (encoding == Encoding::alac) return write_alac_m4a(file, pcm);
  const fs::path wav = fs::path(file).concat(".source.wav");
  write_pcm_wav(wav, pcm);
  switch (encoding) {
    case Encoding::mp3_cbr:
      encode_with_ffmpeg(wav, file,
                         {"-c:a", "libmp3lame", "-b:a", mp3_constant_bit_rate(pcm.sample_rate), "-f", "mp3"});
      break;
    case Encoding::mp3_vbr:
      encode_with_ffmpeg(wav, file, {"-c:a", "libmp3lame", "-q:a", "4", "-f", "mp3"});
      break;
    case Encoding::aac:
      // 64 kbit/s per channel: 128k for stereo.
      encode_with_ffmpeg(wav, file, {"-c:a", "aac", "-b:a", std::to_string(64 * pcm.channels) + "k", "-f", "ipod"});
      break;
    case Encoding::alac:
      break;
  }
  fs::remove(wav);
}

void write_alac_m4a(const fs::path& file, const Pcm& pcm) {
  if (pcm.channels != 1 && pcm.channels != 2) throw std::invalid_argument("ALAC fixtures are mono or stereo");
  // Frames count samples per channel; a trailing partial frame is dropped by the division.
  const std::size_t frames = pcm.samples.size() / static_cast<std::size_t>(pcm.channels);
  std::string media;
  std::string sizes;
  std::uint32_t frame_count = 0, max_frame_bytes = 0;
  // Frames of 4096 samples: 10000 frames give 4096, 4096 and 1808.
  for (std::size_t first = 0; first < frames; first += alac_frame_samples) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(alac_frame_samples, frames - first));
    const std::string frame = alac_frame(pcm, first, count);
    media += frame;
    sizes += be(frame.size(), 4);
    max_frame_bytes = std::max(max_frame_bytes, static_cast<std::uint32_t>(frame.size()));
    ++frame_count;
  }
  const std::uint32_t full = static_cast<std::uint32_t>(frames / alac_frame_samples);
  const std::uint32_t rest = static_cast<std::uint32_t>(frames % alac_frame_samples);
  // Time-to-sample entries: 10000 frames give full = 2 and rest = 1808, so two entries, 2 × 4096
  // and 1 × 1808.
  std::string time_to_sample = be(rest ? 2 : 1, 4) + be(full, 4) + be(alac_frame_samples, 4);
  if (rest) time_to_sample += be(1, 4) + be(rest, 4);

  const auto rate = static_cast<std::uint32_t>(pcm.sample_rate);
  const std::string ftyp = box("ftyp", std::string("M4A ") + be(0, 4) + "M4A mp42isom");
  // Builds moov with the media data's offset, which depends on moov's size.
  const auto make_moov = [&](std::uint64_t media_offset) {
    // All frames in one chunk at media_offset.
    const std::string stbl = box("stbl", full_box("stsd", be(1, 4) + alac_sample_entry(pcm, max_frame_bytes)) +
                                             full_box("stts", time_to_sample) +
                                             full_box("stsc", be(1, 4) + be(1, 4) + be(frame_count, 4) + be(1, 4)) +
                                             full_box("stsz", be(0, 4) + be(frame_count, 4) + sizes) +
                                             full_box("stco", be(1, 4) + be(media_offset, 4)));
    const std::string minf = box(
        "minf", full_box("smhd", zeros(4)) + box("dinf", full_box("dref", be(1, 4) + box("url ", be(1, 4)))) + stbl);
    // The media timescale is the sample rate, so durations here count frames.
    const std::string mdia =
        box("mdia", full_box("mdhd", zeros(8) + be(rate, 4) + be(frames, 4) + be(0x55c4, 2) + zeros(2)) +
                        full_box("hdlr", zeros(4) + "soun" + zeros(12) + "SoundHandler" + zeros(1)) + minf);
    const std::string tkhd = box("tkhd", be(7, 4) + zeros(8) + be(1, 4) + zeros(4) + be(frames, 4) + zeros(8) +
                                             zeros(4) + be(0x0100, 2) + zeros(2) + matrix() + zeros(8));
    const std::string mvhd = full_box("mvhd", zeros(8) + be(rate, 4) + be(frames, 4) + be(0x00010000, 4) +
                                                  be(0x0100, 2) + zeros(10) + matrix() + zeros(24) + be(2, 4));
    return box("moov", mvhd + box("trak", tkhd + mdia));
  };
  // moov is built once only to learn its size, which does not depend on the offset value because
  // the chunk offset always takes 4 bytes. The real offset, past ftyp, moov and the 8-byte mdat
  // header, lands on the first frame.
  const std::size_t moov_size = make_moov(0).size();
  const std::string moov = make_moov(ftyp.size() + moov_size + 8);
  write_file(file, ftyp + moov + box("mdat", media));
}

void prepend_garbage(const fs::path& file, std::size_t bytes) {
  std::mt19937 random(7);
  // No byte is 0xff, so the garbage contains no pair of the kind cut_inside_a_frame looks for.
  std::uniform_int_distribution<int> byte(0, 0xfe);
  std::string garbage;
  for (std::size_t i = 0; i < bytes; ++i) garbage += static_cast<char>(byte(random));
  write_file(file, garbage + read_file(file));
}

void cut_inside_a_frame(const fs::path& file) {
  const std::string bytes = read_file(file);
  // The search starts two thirds in (byte 2000 of 3000) and takes the first 0xff followed by a
  // byte with its top three bits set.
  for (std::size_t i = bytes.size() * 2 / 3; i + 4 < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 0xff && (static_cast<unsigned char>(bytes[i + 1]) & 0xe0) == 0xe0) {
      // Three bytes of that header are kept, so the file ends inside it.
      write_file(file, bytes.substr(0, i + 3));
      return;
    }
  }
  throw std::runtime_error("no frame header in the last third of " + file.string());
}

void add_cover_tag(const fs::path& mp3, std::size_t picture_bytes) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 0xff);
  std::string picture("\xff\xd8\xff\xe0", 4);  // the start of a JPEG file
  while (picture.size() + 2 < picture_bytes) picture += static_cast<char>(byte(random));
  picture += "\xff\xd9";
  const std::string body =
      std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + "Cover" + std::string(1, '\0') + picture;
  // A frame with zero flags, its body size big-endian.
  const std::string frame = "APIC" + be(body.size(), 4) + zeros(2) + body;
  std::string tag = std::string("ID3\x03\0\0", 6);
  const auto size = static_cast<std::uint32_t>(frame.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7f);  // syncsafe
  std::string audio = read_file(mp3);
  if (audio.starts_with("ID3") && audio.size() >= 10) {  // replaces the encoder's own tag
    std::size_t old_size = 0;
    for (int i = 6; i < 10; ++i) old_size = old_size * 128 + (static_cast<unsigned char>(audio[i]) & 0x7f);
    audio.erase(0, 10 + old_size + ((audio[5] & 0x10) ? 10 : 0));
  }
  write_file(mp3, tag + frame + audio);
}

}  // namespace klarvo::testing
