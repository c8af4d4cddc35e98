#pragma once
// One answer owed to the page for one script message. GUI thread only.
// Once the page is closed (page_closed) nothing is sent any more.

#include <string>

#include <webkit2/webkit2.h>

#include "shell/owned.hpp"

namespace klarvo::shell {

class PendingReply {
 public:
  // fallback: the error the page gets if this is dropped unanswered.
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message, std::string fallback);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // value_json: one JSON value (record, list, string or null).
  void succeed(const std::string& value_json);
  void fail(const std::string& text);

 private:
  void send(const std::string& envelope);

  Owned<WebKitScriptMessageReply> reply_;  // null once answered
  Owned<JSCContext> context_;
  std::string fallback_;
};

// text as a JSON string literal; invalid UTF-8 is replaced, never thrown on.
std::string json_string(const std::string& text);

}  // namespace klarvo::shell
