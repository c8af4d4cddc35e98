#include "shell/pending_reply.hpp"

#include <nlohmann/json.hpp>

#include "shell/gui_thread.hpp"

namespace klarvo::shell {

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCValue* message, std::string fallback)
    : reply_(take(webkit_script_message_reply_ref(reply))),
      // The reply value must be made in the message's own context; making a
      // fresh JSC context would stall the web process's loads.
      context_(add_reference(jsc_value_get_context(message))),
      fallback_(std::move(fallback)) {}

PendingReply::~PendingReply() {
  if (reply_) fail(fallback_);
}

void PendingReply::succeed(const std::string& value_json) { send("{\"ok\":true,\"value\":" + value_json + "}"); }

void PendingReply::fail(const std::string& text) { send("{\"ok\":false,\"error\":" + json_string(text) + "}"); }

void PendingReply::send(const std::string& envelope) {
  if (!reply_) return;
  // A page that is gone gets no answers; the reply is only let go.
  if (!page_closed()) {
    const auto value = take(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }
  reply_.reset();
}

}  // namespace klarvo::shell
