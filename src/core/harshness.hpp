#pragma once
// How harsh a piece of music sounds: the level of its 8–12 kHz band against
// the trend of its own 250 Hz–4 kHz spectrum, extended upwards. A song whose
// treble follows its mids' slope reads about 0 dB or below; one whose
// 8–12 kHz band sticks out reads that many dB above. The measure follows the
// song's own tilt, so a dark mix and a bright one are each judged against
// themselves; docs/suggestion.md has the formula and its calibration.

#include <array>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/spectrum.hpp"
#include "core/stop_signal.hpp"

namespace klarvo {

// Third-octave bands whose levels the trend is fitted to: 250 Hz to 4 kHz.
inline constexpr int trend_band_count = 13;
inline constexpr double trend_low_hz = 250;

// The band judged.
inline constexpr double treble_low_hz = 8000;
inline constexpr double treble_high_hz = 12000;

// Mean squares of a signal in the bands the measure needs. Band powers add
// up, so the powers of several blocks of a song sum to those of the whole.
struct HarshnessBands {
  std::array<double, trend_band_count> trend{};  // the third-octave bands from 250 Hz
  double treble = 0;                             // 8–12 kHz

  HarshnessBands& operator+=(const HarshnessBands& other);
};

struct Harshness {
  double excess_db;            // the 8–12 kHz level minus the trend's value there
  double slope_db_per_octave;  // the trend's slope
  double treble_db;            // the 8–12 kHz level, dB per octave re a full-scale sine
  double mid_db;               // the trend's level at 1 kHz, likewise
};

HarshnessBands harshness_bands(const PowerSpectrum& spectrum);

// None for silence (no trend band above -100 dB) and when the spectrum ends
// below the treble band. An input of a low rate, upsampled, reads as dark as
// it sounds.
std::optional<Harshness> harshness_of(const HarshnessBands& bands);

// Every file is measured decoded at this rate, whatever its own: one
// spectral resolution for all, and room for the treble band at any rate.
inline constexpr int harshness_rate = 48000;

// Decodes a whole file (a rendered stretch) as mono at harshness_rate and
// measures it; none as above. Error: analysis_failed or cancelled, as
// decode_pcm answers.
ErrorOr<std::optional<Harshness>> measure_harshness(const Host& host, const std::string& path, StopSignal& stop);

}  // namespace klarvo
