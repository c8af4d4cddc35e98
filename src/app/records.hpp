#pragma once
// The records sent to the page, as JSON objects with their members in the
// order the page expects.

#include "app/dispatcher.hpp"
#include "core/analysis.hpp"
#include "core/inspect.hpp"
#include "core/processing_job.hpp"

namespace klarvo {

// A measured number rounded to hundredths (never "-0.0"); null when there
// is none or it is not finite.
Json rounded_json(std::optional<double> value);

// path, name, extension, sizeBytes, durationSeconds (null when not finite),
// codec, sampleRate, channels, bitRate.
Json file_info_json(const FileInfo& info);

// outputPath, suggestedName, sizeBytes.
Json process_result_json(const ProcessResult& result);

// input, output ({loudnessLufs, truePeakDbtp}), bands ([{fromHz, toHz,
// changeDb}]): what the command line reports.
Json analysis_summary_json(const ResultAnalysis& analysis);

// The summary and spectrum ({frequenciesHz, inputDb, outputDb}): the answer
// of analyse_result. Numbers are rounded to hundredths; what is not
// available is null.
Json analysis_json(const ResultAnalysis& analysis);

}  // namespace klarvo
