#pragma once
// What became of one input, and the ways it is written out: a plain line
// for people and logs, one JSON object for scripts.

#include <chrono>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "core/analysis.hpp"
#include "core/error.hpp"
#include "core/inspect.hpp"
#include "core/processing_job.hpp"

namespace klarvo::cli {

struct FileOutcome {
  std::string input;                       // as given on the command line
  std::optional<FileInfo> file;            // once the inspection passed
  std::optional<ProcessResult> result;     // on success; output_path is the final file
  std::optional<ResultAnalysis> analysis;  // on success, unless the analysis failed
  std::optional<Error> error;              // why not, otherwise
  std::chrono::steady_clock::duration elapsed{};

  enum class Ending { done, failed, cancelled };

  bool ok() const { return result.has_value(); }
  Ending ending() const;
};

// The English text for the error, then its detail: after a space when it is
// one line, on lines of its own (indented) when it is several.
std::string describe_error(const Error& error);

// The English text for a failed outcome's error, without its detail.
std::string_view error_message(const FileOutcome& outcome);

// "song.mp3: done -> /music/song - fixed.mp3", "song.mp3: failed: <text>" or
// "song.mp3: cancelled"; no line feed at the end.
std::string outcome_line(const FileOutcome& outcome);

// {"input","ok":true,"file":FileInfo,"result":ProcessResult,"analysis"} or
// {"input","ok":false,"code","detail","message"}; "analysis" holds input and
// output loudness and the band changes, or null when the analysis failed.
Json outcome_json(const FileOutcome& outcome);

// One JSON line; bytes that are not UTF-8 become U+FFFD rather than failing.
std::string json_line(const Json& value);

}  // namespace klarvo::cli
