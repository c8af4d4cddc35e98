#pragma once
// The command surface: the four native commands the page calls by name.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/worker_pool.hpp"
#include "core/host.hpp"
#include "core/processing_job.hpp"

namespace klarvo {

// ordered_json keeps members in the order they were written, which the page
// and its tests rely on (FileInfo, ProcessResult).
using Json = nlohmann::ordered_json;

// Exactly one answer per call; may be answered from any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void succeed(Json value) = 0;     // a record or null
  virtual void fail(std::string text) = 0;  // an error string or shell text
};

struct AppContext {
  Host& host;
  JobState& jobs;
  WorkerPool& pool;
};

// Handles inspect_file, process_file, save_output (on the pool) and
// cancel_processing (right here). Returns false for any other name, which the
// caller answers with unknown_command_text.
bool dispatch_command(AppContext& app, const std::string& name, const Json& args,
                      std::shared_ptr<ReplyChannel> reply);

// "Command <name> not found"
std::string unknown_command_text(const std::string& name);

}  // namespace klarvo
