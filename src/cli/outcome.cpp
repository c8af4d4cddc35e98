/*
 * Turns a FileOutcome into the texts the command line prints. ending() classifies the outcome, the
 * error texts come from the shared error table keyed by code name, and outcome_line and
 * outcome_json build the human line and the JSON record.
 */
#include "cli/outcome.hpp"

#include <cmath>

#include "app/records.hpp"
#include "cli/texts.hpp"

namespace klarvo::cli {

FileOutcome::Ending FileOutcome::ending() const {
  if (ok()) return Ending::done;
  // Success depends only on having a result. Without a result, only an error whose code is
  // cancelled counts as cancelled; anything else, including no error at all, counts as failed.
  return error && error->code == ErrorCode::cancelled ? Ending::cancelled : Ending::failed;
}

std::string_view error_message(const FileOutcome& outcome) {
  // With no error, the lookup uses an empty code name.
  return error_text(outcome.error ? code_name(outcome.error->code) : std::string_view());
}

std::string describe_error(const Error& error) {
  std::string text(error_text(code_name(error.code)));
  const std::string detail = error.detail.value_or("");
  if (detail.empty()) return text;
  // A one-line detail follows on the same line; "a\nb" becomes "text\n  a\n  b", with every detail
  // line indented by two spaces.
  if (detail.find('\n') == std::string::npos) return text + " " + detail;
  text += "\n  ";
  for (char c : detail) {
    text += c;
    if (c == '\n') text += "  ";
  }
  return text;
}

std::string outcome_line(const FileOutcome& outcome) {
  if (outcome.ok()) return outcome.input + ": done -> " + outcome.result->output_path;
  if (outcome.ending() == FileOutcome::Ending::cancelled) return outcome.input + ": cancelled";
  return outcome.input + ": failed: " + describe_error(outcome.error.value());
}

Json outcome_json(const FileOutcome& outcome) {
  Json record = Json::object();
  record["input"] = outcome.input;
  record["ok"] = outcome.ok();
  if (outcome.ok()) {
    record["file"] = outcome.file ? file_info_json(*outcome.file) : Json(nullptr);
    Json result = process_result_json(*outcome.result);
    // The written file's format and true peak: measured for its ceiling, else
    // as the analysis found it.
    result["format"] = outcome.result->extension;
    std::optional<double> peak = outcome.result->true_peak_dbtp;
    if (!peak && outcome.analysis) peak = outcome.analysis->output.true_peak_dbtp;
    // Rounded to two decimals, so -1.234 becomes -1.23; null when neither the export nor the
    // analysis measured a peak.
    result["truePeakDbtp"] = peak ? Json(std::round(*peak * 100) / 100) : Json(nullptr);
    record["result"] = std::move(result);
    record["analysis"] = outcome.analysis ? analysis_summary_json(*outcome.analysis) : Json(nullptr);
  } else {
    const Error& error = outcome.error.value();
    record["code"] = std::string(code_name(error.code));
    record["detail"] = error.detail.value_or("");
    record["message"] = std::string(error_message(outcome));
  }
  return record;
}

// An indent of -1 gives compact output with no line feed, and the replace handler swaps bytes that
// are not valid UTF-8 instead of throwing.
std::string json_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace klarvo::cli
