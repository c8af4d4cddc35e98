/*
 * Turns the core's file, result and analysis structures into JSON objects for the page and the
 * command line, filling each object member by member in a fixed order. Measured numbers pass
 * through rounded_json, so missing or non-finite values become null and the rest carry at most two
 * decimals. analysis_json extends the object of analysis_summary_json with the spectrum.
 */
#include "app/records.hpp"

#include <cmath>

namespace klarvo {

Json file_info_json(const FileInfo& info) {
  Json record = Json::object();
  record["path"] = info.path;
  record["name"] = info.name;
  record["extension"] = info.extension;
  record["sizeBytes"] = info.size_bytes;
  // A duration that is NaN or infinite is sent as null instead of a number.
  record["durationSeconds"] = std::isfinite(info.duration_seconds) ? Json(info.duration_seconds) : Json(nullptr);
  record["codec"] = info.codec;
  record["sampleRate"] = sample_rate_text(info.sample_rate_hz);
  record["channels"] = info.channels;
  record["bitRate"] = info.bit_rate;
  return record;
}

Json rounded_json(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  // std::round goes half away from zero: -3.456 gives -3.46 and 0.004 gives 0. But -0.004 gives
  // -0.0, which the comparison below turns into 0.0, since -0.0 == 0 holds.
  const double hundredths = std::round(*value * 100) / 100;
  return hundredths == 0 ? 0.0 : hundredths;  // never "-0.0"
}

namespace {

Json loudness_json(const Loudness& loudness) {
  Json record = Json::object();
  record["loudnessLufs"] = rounded_json(loudness.integrated_lufs);
  record["truePeakDbtp"] = rounded_json(loudness.true_peak_dbtp);
  return record;
}

Json levels_json(const std::vector<std::optional<double>>& levels) {
  Json list = Json::array();
  for (const auto& level : levels) list.push_back(rounded_json(level));
  return list;
}

}  // namespace

Json process_result_json(const ProcessResult& result) {
  Json record = Json::object();
  record["outputPath"] = result.output_path;
  record["suggestedName"] = result.suggested_name;
  record["sizeBytes"] = result.size_bytes;
  return record;
}

Json analysis_summary_json(const ResultAnalysis& analysis) {
  Json record = Json::object();
  record["input"] = loudness_json(analysis.input);
  record["output"] = loudness_json(analysis.output);
  Json bands = Json::array();
  for (const BandChange& change : analysis.bands) {
    Json band = Json::object();
    band["fromHz"] = change.band.from_hz;
    band["toHz"] = change.band.to_hz;
    band["changeDb"] = rounded_json(change.change_db);
    bands.push_back(std::move(band));
  }
  record["bands"] = std::move(bands);
  return record;
}

Json analysis_json(const ResultAnalysis& analysis) {
  Json record = analysis_summary_json(analysis);
  Json spectrum = Json::object();
  Json frequencies = Json::array();
  // Frequencies are rounded like the levels, so a non-finite frequency becomes null too.
  for (double hz : analysis.spectrum.frequencies_hz) frequencies.push_back(rounded_json(hz));
  spectrum["frequenciesHz"] = std::move(frequencies);
  // One entry per level, in the core's order, with null where a level is missing, so the lists
  // keep their lengths.
  spectrum["inputDb"] = levels_json(analysis.spectrum.input_db);
  spectrum["outputDb"] = levels_json(analysis.spectrum.output_db);
  record["spectrum"] = std::move(spectrum);
  return record;
}

}  // namespace klarvo
