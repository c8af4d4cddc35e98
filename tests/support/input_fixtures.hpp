#pragma once
// Inputs of every shape real MP3 and M4A files come in, made at test time:
// test signals at any rate and channel count, encoded by the delivered ffmpeg
// (ALAC written here, the delivered ffmpeg has no ALAC encoder), and the
// damage and tags real files carry.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace klarvo::testing {

enum class Signal {
  music,              // a chord with bright overtones (those below 0.45 × rate) and hiss
  silence,            // digital zero
  full_scale_square,  // 441 Hz, every sample at ±full scale
  dc_offset,          // the chord at a lower level on a constant offset of a quarter of full scale
};

// Interleaved 16-bit samples.
struct Pcm {
  int sample_rate = 44100;
  int channels = 2;
  std::vector<std::int16_t> samples;
};

Pcm make_signal(Signal signal, double seconds, int sample_rate, int channels);

void write_pcm_wav(const std::filesystem::path& file, const Pcm& pcm);

enum class Encoding {
  mp3_cbr,  // libmp3lame at a constant bit rate valid for the sample rate
  mp3_vbr,  // libmp3lame, variable bit rate (-q:a 4)
  aac,      // the aac encoder (AAC-LC) in an M4A
  alac,     // ALAC in an M4A
};

// Encodes the samples into file (its extension does not matter).
void write_encoded(const std::filesystem::path& file, const Pcm& pcm, Encoding encoding);

// An M4A holding the samples as ALAC frames stored uncompressed (the escape
// every ALAC decoder reads), 4096 samples a frame.
void write_alac_m4a(const std::filesystem::path& file, const Pcm& pcm);

// Puts bytes of noise (never 0xFF, so no frame sync) before the file's content.
void prepend_garbage(const std::filesystem::path& file, std::size_t bytes);

// Cuts the file three bytes into the first frame header found from two thirds
// of its length on, so its last frame is incomplete.
void cut_inside_a_frame(const std::filesystem::path& file);

// Replaces the MP3's ID3v2 tag by an ID3v2.3 tag with a front-cover picture
// (APIC, image/jpeg) of that many bytes.
void add_cover_tag(const std::filesystem::path& mp3, std::size_t picture_bytes);

}  // namespace klarvo::testing
