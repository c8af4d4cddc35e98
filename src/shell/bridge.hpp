#pragma once
// The page's calls to the native side: WebKit script messages with replies,
// handed to the command dispatcher and the file dialogs.

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatcher.hpp"
#include "shell/pending_reply.hpp"

namespace klarvo::shell {

// Shows a desktop notification: title, body.
using NotifyFunction = std::function<void(const std::string&, const std::string&)>;

class Bridge {
 public:
  // Registers the message handler and the bridge script with manager.
  // media_url_base: the media server's URL prefix for convertFileSrc;
  // notify: where the page's notifications go (may be empty).
  Bridge(WebKitUserContentManager* manager, AppContext& app, const std::string& media_url_base, NotifyFunction notify);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The window and view the calls come from; messages are refused before.
  void attach(GtkWindow* window, WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& text, std::unique_ptr<PendingReply> reply);

  void close_window(std::unique_ptr<PendingReply> reply);

  AppContext& app_;
  NotifyFunction notify_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace klarvo::shell
