#include "cli/job_host.hpp"

#include "app/dispatcher.hpp"

namespace klarvo::cli {

void JobHost::emit_event(const std::string& event, const std::string& payload_json) {
  if (event != "process-progress" || !on_progress_) return;
  const Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_object()) return;
  const auto percent = payload.find("percent");
  if (percent == payload.end() || !percent->is_number_unsigned()) return;
  on_progress_(percent->get<std::uint32_t>());
}

}  // namespace klarvo::cli
