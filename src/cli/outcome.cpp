#include "cli/outcome.hpp"

#include "app/records.hpp"
#include "cli/texts.hpp"
#include "core/error.hpp"

namespace klarvo::cli {

std::string FileOutcome::code() const { return error.substr(0, error.find('\n')); }

std::string FileOutcome::detail() const {
  const auto feed = error.find('\n');
  return feed == std::string::npos ? std::string() : error.substr(feed + 1);
}

std::string describe_error(const std::string& error_string) {
  const auto feed = error_string.find('\n');
  std::string text(error_text(error_string.substr(0, feed)));
  if (feed == std::string::npos) return text;
  const std::string detail = error_string.substr(feed + 1);
  if (detail.empty()) return text;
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
  if (outcome.code() == code::cancelled) return outcome.input + ": cancelled";
  return outcome.input + ": failed: " + describe_error(outcome.error);
}

Json outcome_json(const FileOutcome& outcome) {
  Json record = Json::object();
  record["input"] = outcome.input;
  record["ok"] = outcome.ok();
  if (outcome.ok()) {
    record["file"] = outcome.file ? file_info_json(*outcome.file) : Json(nullptr);
    record["result"] = process_result_json(*outcome.result);
    record["analysis"] = outcome.analysis ? analysis_summary_json(*outcome.analysis) : Json(nullptr);
  } else {
    record["code"] = outcome.code();
    record["detail"] = outcome.detail();
    record["message"] = std::string(error_text(outcome.code()));
  }
  return record;
}

std::string json_line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace klarvo::cli
