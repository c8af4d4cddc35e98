#include "shell/file_dialogs.hpp"

#include <string>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

using Json = nlohmann::ordered_json;

std::string string_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "mp3" -> "*.[mM][pP]3": GTK 3 matches patterns case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  const auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_option(entry, "name").c_str());
    const auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array())
      for (const auto& extension : *extensions)
        if (extension.is_string()) {
          const auto text = extension.get<std::string>();
          gtk_file_filter_add_pattern(filter, text == "*" ? "*" : any_case_pattern(text).c_str());
        }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

struct DialogCall {
  std::unique_ptr<PendingReply> reply;  // answered null if the dialog goes unanswered
  bool multiple = false;
};

std::string path_json(GFile* file) {
  const auto path = take(g_file_get_path(file));
  return path ? json_string(path.get()) : "null";
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The reference made with the dialog; the dialog held its own while shown.
  // Going last, it frees the dialog, and the call with it.
  const auto made = take(dialog);
  auto* call = static_cast<DialogCall*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (call->reply) {
    if (response != GTK_RESPONSE_ACCEPT) {
      call->reply->succeed("null");
    } else if (call->multiple) {
      std::string list = "[";
      const auto files = take(gtk_file_chooser_get_files(chooser));
      for (GSList* item = files.get(); item != nullptr; item = item->next) {
        const auto file = take(G_FILE(item->data));
        if (list.size() > 1) list += ",";
        list += path_json(file.get());
      }
      call->reply->succeed(list + "]");
    } else {
      const auto file = take(gtk_file_chooser_get_file(chooser));
      call->reply->succeed(file ? path_json(file.get()) : "null");
    }
    call->reply.reset();
  }
}

void run_dialog(GtkFileChooserNative* dialog, const Json& options, std::unique_ptr<PendingReply> reply, bool multiple) {
  add_filters(GTK_FILE_CHOOSER(dialog), options);
  auto& call = attach_new<DialogCall>(dialog, "klarvo-call", std::move(reply), multiple);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const Json& options, std::unique_ptr<PendingReply> reply) {
  const bool directory = bool_option(options, "directory");
  const bool multiple = bool_option(options, "multiple");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      string_option(options, "title").c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const auto start = string_option(options, "defaultPath");
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  run_dialog(dialog, options, std::move(reply), multiple);
}

void show_save_dialog(GtkWindow* parent, const Json& options, std::unique_ptr<PendingReply> reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(string_option(options, "title").c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const auto default_path = string_option(options, "defaultPath");
  if (!default_path.empty()) {
    const auto name = take(g_path_get_basename(default_path.c_str()));
    const auto folder = take(g_path_get_dirname(default_path.c_str()));
    if (g_path_is_absolute(default_path.c_str()) && g_file_test(folder.get(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, folder.get());
    gtk_file_chooser_set_current_name(chooser, name.get());
  }
  run_dialog(dialog, options, std::move(reply), false);
}

}  // namespace klarvo::shell
