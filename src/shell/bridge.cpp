#include "shell/bridge.hpp"

#include <memory>
#include <mutex>

#include "core/identity.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/file_locations.hpp"
#include "shell/folder_display.hpp"
#include "shell/gui_thread.hpp"
#include "shell/owned.hpp"
#include "shell/page_origin.hpp"
#include "shell/pending_reply.hpp"

namespace klarvo::shell {
namespace {

constexpr const char* handler_name = "klarvo";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A command's reply channel: answered from any thread, delivered on the GUI
// thread. Dropped unanswered, the page still gets an answer (the fallback).
class ScriptReplyChannel : public ReplyChannel {
 public:
  explicit ScriptReplyChannel(std::unique_ptr<PendingReply> reply) : reply_(std::move(reply)) {}
  ~ScriptReplyChannel() override {
    if (auto reply = take()) run_on_gui([reply = std::move(reply)] {});
  }

  void succeed(Json value) override {
    auto reply = take();
    if (!reply) return;
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    run_on_gui([reply = std::move(reply), text = std::move(text)] { reply->succeed(text); });
  }

  void fail(std::string text) override {
    auto reply = take();
    if (!reply) return;
    run_on_gui([reply = std::move(reply), text = std::move(text)] { reply->fail(text); });
  }

 private:
  std::shared_ptr<PendingReply> take() {
    std::lock_guard lock(mutex_);
    return std::shared_ptr<PendingReply>(std::move(reply_));
  }

  std::mutex mutex_;
  std::unique_ptr<PendingReply> reply_;
};

std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string bridge_script(const std::string& media_url_base) {
  const auto bytes = take(lookup_resource("/shell/bridge.js"));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string script(data, size);
  replace_all(script, "@MEDIA_URL_BASE@", media_url_base);
  replace_all(script, "@VERSION@", std::string(identity::version));
  return script;
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, AppContext& app, const std::string& media_url_base,
               NotifyFunction notify)
    : app_(app), notify_(std::move(notify)) {
  g_signal_connect(manager, "script-message-with-reply-received::klarvo", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
  // A user script is injected by WebKit itself; the page's security policy
  // does not apply to it, so it needs no digest in the script sources. Top
  // frame only: the bridge belongs to the page, not to frames inside it.
  const auto script =
      take(webkit_user_script_new(bridge_script(media_url_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

void Bridge::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  auto pending = std::make_unique<PendingReply>(reply, message, "no answer");
  // Only the page itself may call: the view must show the page's origin (the
  // navigation guard keeps every frame on it too).
  if (bridge.view_ == nullptr || !is_page_uri(webkit_web_view_get_uri(bridge.view_)) || !jsc_value_is_string(message)) {
    pending->fail("refused");
    return TRUE;
  }
  const auto text = take(jsc_value_to_string(message));
  bridge.handle(text.get(), std::move(pending));
  return TRUE;
}

void Bridge::handle(const std::string& text, std::unique_ptr<PendingReply> reply) {
  const auto message = Json::parse(text, nullptr, false);
  const auto kind = string_member(message, "kind");
  if (kind == "invoke") {
    const auto command = string_member(message, "command");
    const auto args = message.contains("args") ? message["args"] : Json::object();
    auto channel = std::make_shared<ScriptReplyChannel>(std::move(reply));
    if (!dispatch_command(app_, command, args, channel)) channel->fail(unknown_command_text(command));
  } else if (kind == "open-dialog" || kind == "save-dialog") {
    const auto options =
        message.contains("options") && message["options"].is_object() ? message["options"] : Json::object();
    if (kind == "open-dialog") show_open_dialog(window_, options, std::move(reply));
    else
      show_save_dialog(window_, options, std::move(reply));
  } else if (kind == "close-window") {
    close_window(std::move(reply));
  } else if (kind == "notify") {
    const auto options = message.contains("options") ? message["options"] : Json::object();
    if (notify_) notify_(string_member(options, "title"), string_member(options, "body"));
    reply->succeed("null");
  } else if (kind == "same-file") {
    const bool same = same_file(string_member(message, "first"), string_member(message, "second"));
    reply->succeed(same ? "true" : "false");
  } else if (kind == "show-in-folder") {
    show_in_folder(string_member(message, "path"),
                   [reply = std::shared_ptr<PendingReply>(std::move(reply))](bool shown) {
                     if (shown) reply->succeed("null");
                     else
                       reply->fail("not shown");
                   });
  } else {
    reply->fail("unknown bridge message");
  }
}

// The page has asked what it had to ask: the window goes, as by its close
// button. The answer goes first; the destruction waits for the main loop.
void Bridge::close_window(std::unique_ptr<PendingReply> reply) {
  reply->succeed("null");
  if (window_ == nullptr) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window_), g_object_unref);
}

}  // namespace klarvo::shell
