#pragma once
// The records sent to the page, as JSON objects with their members in the
// order the page expects.

#include "app/dispatcher.hpp"
#include "core/inspect.hpp"
#include "core/processing_job.hpp"

namespace klarvo {

// path, name, extension, sizeBytes, durationSeconds (null when not finite),
// codec, sampleRate, channels, bitRate.
Json file_info_json(const FileInfo& info);

// outputPath, suggestedName, sizeBytes.
Json process_result_json(const ProcessResult& result);

}  // namespace klarvo
