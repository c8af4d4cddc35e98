#pragma once
// What the processing did to a file, measured on the original and the
// processed file: integrated loudness and true peak of each, the change of
// energy in seven frequency bands, and both averaged spectra on a
// logarithmic frequency scale for drawing.
//
// Each file is probed and decoded by ffmpeg at its own sample rate; the two
// spectra compared are of both files decoded at the same rate (the processed
// file's), so that the original is decoded a second time only when the two
// rates differ.

#include <array>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/loudness.hpp"
#include "core/spectrum.hpp"
#include "core/stop_signal.hpp"

namespace klarvo {

struct FrequencyBand {
  int from_hz;
  int to_hz;
};

// The bands reported, low to high.
inline constexpr std::array<FrequencyBand, 7> analysis_bands = {
    {{20, 250}, {250, 2000}, {2000, 4000}, {4000, 8000}, {8000, 12000}, {12000, 16000}, {16000, 20000}}};

// One file: what its own rate and channels are, how loud it is, and its spectrum.
struct FileMeasurement {
  int native_rate = 0;
  Loudness loudness;
  PowerSpectrum spectrum;
};

struct BandChange {
  FrequencyBand band;
  // Processed minus original, in dB; none when the band starts at or above
  // half the lower of the two sample rates (there is nothing to compare).
  std::optional<double> change_db;
};

// Levels in dB relative to a full-scale sine (0 dB) of the power within a
// twelfth of an octave around each frequency; none above half the lower
// sample rate.
struct SpectrumCurves {
  std::vector<double> frequencies_hz;  // 20 Hz to 20 kHz, logarithmically spaced
  std::vector<std::optional<double>> input_db;
  std::vector<std::optional<double>> output_db;
};

struct ResultAnalysis {
  Loudness input;
  Loudness output;
  std::vector<BandChange> bands;  // in the order of analysis_bands
  SpectrumCurves spectrum;
};

// Probes the file, decodes it at its own rate and measures it; the spectrum
// is of the file decoded at spectrum_rate when that is given and differs.
// Error: analysis_failed with a detail (also for anything thrown on the
// way), or cancelled once stop was raised.
ErrorOr<FileMeasurement> measure_file(const Host& host, const std::string& path, StopSignal& stop,
                                      int spectrum_rate = 0);

// Probes the file, decodes it at its own rate and measures its loudness and
// true peak only. Errors as measure_file.
ErrorOr<Loudness> measure_loudness(const Host& host, const std::string& path, StopSignal& stop);

// Measures the processed file and compares it with the original, whose
// measurement may have started earlier (while ffmpeg processed it) and is
// waited for here. Error: as measure_file.
ErrorOr<ResultAnalysis> analyse_result(const Host& host, const std::string& original_path,
                                       std::shared_future<ErrorOr<FileMeasurement>> original,
                                       const std::string& output_path, StopSignal& stop);

// The lowest level reported, in dB; quieter bands (and silence) read as this.
inline constexpr double level_floor_db = -150;

}  // namespace klarvo
