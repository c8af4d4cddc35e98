#include "app/records.hpp"

#include <cmath>

namespace klarvo {

Json file_info_json(const FileInfo& info) {
  Json record = Json::object();
  record["path"] = info.path;
  record["name"] = info.name;
  record["extension"] = info.extension;
  record["sizeBytes"] = info.size_bytes;
  record["durationSeconds"] =
      std::isfinite(info.duration_seconds) ? Json(info.duration_seconds) : Json(nullptr);
  record["codec"] = info.codec;
  record["sampleRate"] = info.sample_rate;
  record["channels"] = info.channels;
  record["bitRate"] = info.bit_rate;
  return record;
}

Json process_result_json(const ProcessResult& result) {
  Json record = Json::object();
  record["outputPath"] = result.output_path;
  record["suggestedName"] = result.suggested_name;
  record["sizeBytes"] = result.size_bytes;
  return record;
}

}  // namespace klarvo
