/*
 * Measures audio files through ffmpeg and compares an original with its processed output. Each
 * measurement checks that the path is a regular file and probes the first audio stream for its
 * rate and channels. It then decodes PCM once, feeding the samples to a loudness meter and, when
 * the rates agree, to a Welch spectrum estimator. analyse takes the original's measurement as a
 * shared future so the two can run side by side, and re-measures the original's spectrum when the
 * two rates differ. Each public entry point turns thrown exceptions into analysis_failed errors.
 */
#include "core/analysis.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>

#include "core/channel_layout.hpp"
#include "core/error.hpp"
#include "core/inspect.hpp"
#include "core/pcm_decoder.hpp"

namespace klarvo {

namespace {

// Point i of 0..120 lies at 20·1000^(i/120) Hz: i=0 gives 20 Hz, i=40 gives 200 Hz and i=120 gives
// 20 kHz. Each point averages a band one twelfth of an octave wide around it.
constexpr int curve_points = 121;  // 20 Hz to 20 kHz, twelve points an octave
constexpr double curve_band_octaves = 1.0 / 12;

struct StreamFormat {
  int sample_rate = 0;
  std::vector<ChannelRole> channels;
};

Error analysis_error(std::string detail) { return Error{ErrorCode::analysis_failed, std::move(detail)}; }

// The rate and channels of the file's first audio stream, from ffmpeg's
// description of it. A layout ffmpeg names in a way not known here is
// decoded as stereo.
ErrorOr<StreamFormat> probe_stream(const Host& host, const std::string& path, StopSignal& stop) {
  // Checked before spawning, so a stopped run starts no ffmpeg at all.
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  auto child = ChildProcess::spawn(probe_command(host, path));
  if (!child) return fail(analysis_error("ffmpeg could not be started: " + child.error()));
  std::string diagnostics;
  {
    // The probe's answer is ffmpeg's stderr. The watch is scoped to reading it and ends before the
    // wait below.
    WatchedChild watch(stop, *child);
    UniqueFd standard_error = child->take_stderr();
    diagnostics = read_all(standard_error.get());
  }
  (void)child->wait();
  // A stop during the probe gives cancelled instead of parsing whatever partial diagnostics were
  // read.
  if (stop.stopped()) return fail(ErrorCode::cancelled);

  const MediaDescription description = read_description(diagnostics);
  if (!description.has_audio) return fail(analysis_error("ffmpeg found no audio stream in " + path));
  StreamFormat format;
  if (!description.sample_rate_hz)  // the quoted rate text the probe gave: none
    return fail(analysis_error("ffmpeg named no sample rate for " + path + " (\"\")"));
  format.sample_rate = *description.sample_rate_hz;
  // Two front channels as the fallback give the meter and the decoder a channel count of two.
  format.channels =
      channel_roles(description.channels).value_or(std::vector<ChannelRole>{ChannelRole::front, ChannelRole::front});
  return format;
}

PcmFormat pcm_format(const StreamFormat& stream, int rate) { return {rate, static_cast<int>(stream.channels.size())}; }

ErrorOr<PowerSpectrum> spectrum_at(const Host& host, const std::string& path, const StreamFormat& stream, int rate,
                                   StopSignal& stop) {
  WelchEstimator welch(rate);
  const int channels = static_cast<int>(stream.channels.size());
  auto decoded = decode_pcm(host, path, pcm_format(stream, rate), stop,
                            [&](const float* samples, std::size_t frames) { welch.add(samples, frames, channels); });
  if (!decoded) return fail(decoded.error());
  return welch.finish();
}

// dB relative to a full-scale sine, whose mean square is 0.5.
double level_db(double mean_square) {
  // A full-scale sine, mean square 0.5, gives 0 dB, and a mean square of 0.05 gives -10 dB. Zero
  // power gives -inf and NaN is not finite; both, like anything below level_floor_db, become
  // level_floor_db.
  const double level = 10 * std::log10(2 * mean_square);
  return std::isfinite(level) ? std::max(level, level_floor_db) : level_floor_db;
}

// Only regular files: a pipe or a device could keep ffmpeg reading forever.
ErrorOr<void> check_regular_file(const std::string& path) {
  struct stat info {};
  // A path with an embedded NUL would be cut short by c_str, so it is refused with EINVAL before
  // stat could look at a different file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
    return fail(analysis_error(path + ": " + os_error_text(path.find('\0') != std::string::npos ? EINVAL : errno)));
  if (!S_ISREG(info.st_mode)) return fail(analysis_error(path + " is not a regular file"));
  return {};
}

ErrorOr<Loudness> loudness_of(const Host& host, const std::string& path, StopSignal& stop) {
  if (auto regular = check_regular_file(path); !regular) return fail(regular.error());
  auto stream = probe_stream(host, path, stop);
  if (!stream) return fail(stream.error());
  auto meter = LoudnessMeter::create(stream->sample_rate, stream->channels);
  if (!meter) return fail(analysis_error(meter.error()));
  auto decoded = decode_pcm(host, path, pcm_format(*stream, stream->sample_rate), stop,
                            [&](const float* samples, std::size_t frames) { meter->add(samples, frames); });
  if (!decoded) return fail(decoded.error());
  return meter->result();
}

ErrorOr<FileMeasurement> measure(const Host& host, const std::string& path, StopSignal& stop, int spectrum_rate) {
  if (auto regular = check_regular_file(path); !regular) return fail(regular.error());
  auto stream = probe_stream(host, path, stop);
  if (!stream) return fail(stream.error());
  const int rate = stream->sample_rate;
  auto meter = LoudnessMeter::create(rate, stream->channels);
  if (!meter) return fail(analysis_error(meter.error()));

  // A spectrum_rate of 0 or less, or equal to the file's own rate, lets one decoding pass feed
  // both the meter and the estimator. Any other rate needs a second decode at that rate just for
  // the spectrum, so a 48 kHz file asked for 44.1 kHz is decoded twice.
  const bool spectrum_alike = spectrum_rate <= 0 || spectrum_rate == rate;
  std::optional<WelchEstimator> welch;
  if (spectrum_alike) welch.emplace(rate);
  const int channels = static_cast<int>(stream->channels.size());
  auto decoded = decode_pcm(host, path, pcm_format(*stream, rate), stop, [&](const float* samples, std::size_t frames) {
    meter->add(samples, frames);
    if (welch) welch->add(samples, frames, channels);
  });
  if (!decoded) return fail(decoded.error());

  FileMeasurement measurement;
  measurement.native_rate = rate;
  measurement.loudness = meter->result();
  if (welch) {
    measurement.spectrum = welch->finish();
  } else {
    auto spectrum = spectrum_at(host, path, *stream, spectrum_rate, stop);
    if (!spectrum) return fail(spectrum.error());
    measurement.spectrum = std::move(*spectrum);
  }
  return measurement;
}

// The comparison itself, of two measurements whose spectra share one rate.
ResultAnalysis compare_measurements(const FileMeasurement& original, const FileMeasurement& processed) {
  // Bands and curve points are limited to half the lowest of the four rates, since one of the two
  // signals cannot hold anything above it. For example, 44.1 kHz against 48 kHz limits both at
  // 22.05 kHz.
  const double limit_hz = std::min({original.native_rate, processed.native_rate, original.spectrum.sample_rate,
                                    processed.spectrum.sample_rate}) /
                          2.0;
  ResultAnalysis analysis;
  analysis.input = original.loudness;
  analysis.output = processed.loudness;

  for (const FrequencyBand& band : analysis_bands) {
    BandChange change{band, std::nullopt};
    // A band that starts below the limit is cut at the limit, so a band up to 24 kHz is measured
    // only up to 22.05 kHz. A band starting above the limit keeps no change value.
    if (band.from_hz < limit_hz) {
      const double top = std::min<double>(band.to_hz, limit_hz);
      change.change_db = level_db(processed.spectrum.band_power(band.from_hz, top)) -
                         level_db(original.spectrum.band_power(band.from_hz, top));
    }
    analysis.bands.push_back(change);
  }

  SpectrumCurves& curves = analysis.spectrum;
  const double half_band = std::pow(2.0, curve_band_octaves / 2);
  for (int i = 0; i < curve_points; ++i) {
    const double frequency = 20.0 * std::pow(1000.0, static_cast<double>(i) / (curve_points - 1));
    curves.frequencies_hz.push_back(frequency);
    const double low = frequency / half_band, high = frequency * half_band;
    // An empty point is still pushed when its band's top passes the limit. This keeps the
    // frequency list 121 long and index-aligned with both dB lists.
    if (high > limit_hz) {
      curves.input_db.emplace_back();
      curves.output_db.emplace_back();
      continue;
    }
    curves.input_db.emplace_back(level_db(original.spectrum.band_power(low, high)));
    curves.output_db.emplace_back(level_db(processed.spectrum.band_power(low, high)));
  }
  return analysis;
}

ErrorOr<ResultAnalysis> analyse(const Host& host, const std::string& original_path,
                                std::shared_future<ErrorOr<FileMeasurement>> original, const std::string& output_path,
                                StopSignal& stop) {
  // With a spectrum rate of 0 the output is measured at its own rate; the original is matched to
  // that rate below.
  auto processed = measure(host, output_path, stop, 0);
  if (!processed) return fail(processed.error());

  // Polled every 20 ms instead of waiting outright, so a stop still ends the wait while the
  // original's measurement runs elsewhere.
  while (original.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (stop.stopped()) return fail(ErrorCode::cancelled);
  ErrorOr<FileMeasurement> before = original.get();
  if (!before) return fail(before.error());
  // The original's spectrum may have been taken at another rate. It is measured again at the
  // output's native rate so both spectra cover the same frequencies before they are compared.
  if (before->spectrum.sample_rate != processed->native_rate) {
    auto stream = probe_stream(host, original_path, stop);
    if (!stream) return fail(stream.error());
    auto spectrum = spectrum_at(host, original_path, *stream, processed->native_rate, stop);
    if (!spectrum) return fail(spectrum.error());
    before->spectrum = std::move(*spectrum);
  }
  // A stop that arrived during the re-measurement still gives cancelled rather than a comparison.
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  return compare_measurements(*before, *processed);
}

// Anything thrown on the way (memory, threads, FFTW) is a failure like any other.
template <class Work>
auto guarded(Work work) -> decltype(work()) {
  // Both catch branches return the same ErrorOr type as the work, so callers see one kind of
  // failure. An exception of unknown type gets a fixed detail.
  try {
    return work();
  } catch (const std::exception& failure) {
    return fail(analysis_error(failure.what()));
  } catch (...) {
    return fail(analysis_error("the analysis ended abnormally"));
  }
}

}  // namespace

// spectrum_rate as in measure: 0 or less keeps the file's own rate, and any other value costs a
// second decode.
ErrorOr<FileMeasurement> measure_file(const Host& host, const std::string& path, StopSignal& stop, int spectrum_rate) {
  return guarded([&] { return measure(host, path, stop, spectrum_rate); });
}

ErrorOr<Loudness> measure_loudness(const Host& host, const std::string& path, StopSignal& stop) {
  return guarded([&] { return loudness_of(host, path, stop); });
}

ErrorOr<ResultAnalysis> analyse_result(const Host& host, const std::string& original_path,
                                       std::shared_future<ErrorOr<FileMeasurement>> original,
                                       const std::string& output_path, StopSignal& stop) {
  return guarded([&] { return analyse(host, original_path, std::move(original), output_path, stop); });
}

}  // namespace klarvo
