/*
 * Builds GTK native open and save dialogs from the page's JSON options and answers the page's
 * pending reply with JSON text. show_open_dialog and show_save set up a GtkFileChooserNative, then
 * run_dialog adds the filters, attaches a DialogCall to the dialog, connects on_response and shows
 * it modally. on_response turns the response into null, a path or a list of paths, or hands a save
 * dialog that has choices to answer_with_choices. That function may show a fresh save dialog and
 * move the reply into it, so one reply passes from dialog to dialog until a path is settled.
 */
#include "shell/file_dialogs.hpp"

#include <string>
#include <vector>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

using Json = nlohmann::ordered_json;

// A missing key or a value that is not a string gives the empty string, so callers treat an empty
// result as absent.
std::string string_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a JSON boolean true; the string "true" or the number 1 count as false.
bool bool_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "mp3" -> "*.[mM][pP]3": GTK 3 matches patterns case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  // Worked through: "mp3" gives 'm' as [mM] and 'p' as [pP], and '3', having no case, is kept, so
  // the result is "*.[mM][pP]3".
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
      // A wildcard or bracket in the extension is put in brackets so the pattern takes it as
      // itself rather than as a wildcard.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Each object entry becomes one filter, named by its "name" or left unnamed. An entry with no
// usable extensions still adds a filter that has no patterns. Non-object entries and non-string
// extensions are skipped.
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
          // A bare "*" is kept as the match-everything pattern instead of becoming "*.*".
          gtk_file_filter_add_pattern(filter, text == "*" ? "*" : any_case_pattern(text).c_str());
        }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Attached to the dialog by run_dialog and freed with it. parent and options are kept so
// answer_with_choices can show the save dialog again.
struct DialogCall {
  std::unique_ptr<PendingReply> reply;  // answered null if the dialog goes unanswered
  bool multiple = false;
  GtkWindow* parent = nullptr;
  Json options;  // as the page gave them, for a save dialog shown again
};

// The choices a save dialog offers below its file list:
// [{id, label, options: [{id, label, extension?}], selected}].
const Json* choice_list(const Json& options) {
  // The pointer points into options and is valid only while options lives.
  const auto choices = options.find("choices");
  return choices != options.end() && choices->is_array() ? &*choices : nullptr;
}

// A choice is added only with a non-empty id and at least one option that has a non-empty id.
// Other options are skipped one by one, and a choice left with none is skipped whole.
void add_choices(GtkFileChooser* chooser, const Json& options) {
  const Json* choices = choice_list(options);
  if (!choices) return;
  for (const auto& choice : *choices) {
    const auto id = string_option(choice, "id");
    const auto entries = choice.find("options");
    if (id.empty() || entries == choice.end() || !entries->is_array()) continue;
    std::vector<std::string> ids, labels;
    for (const auto& entry : *entries) {
      if (!entry.is_object() || string_option(entry, "id").empty()) continue;
      ids.push_back(string_option(entry, "id"));
      labels.push_back(string_option(entry, "label"));
    }
    if (ids.empty()) continue;
    // GTK takes null-terminated arrays of C strings. These point into ids and labels, which live
    // until the end of this iteration, past the add call.
    std::vector<const char*> id_texts, label_texts;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      id_texts.push_back(ids[i].c_str());
      label_texts.push_back(labels[i].c_str());
    }
    id_texts.push_back(nullptr);
    label_texts.push_back(nullptr);
    gtk_file_chooser_add_choice(chooser, id.c_str(), string_option(choice, "label").c_str(), id_texts.data(),
                                label_texts.data());
    const auto selected = string_option(choice, "selected");
    // Starts on the page's "selected" id, or on the first option when none is given.
    gtk_file_chooser_set_choice(chooser, id.c_str(), selected.empty() ? ids.front().c_str() : selected.c_str());
  }
}

// What was chosen, by choice id: {"format": "flac", ...}.
Json chosen(GtkFileChooser* chooser, const Json& options) {
  Json answer = Json::object();
  if (const Json* choices = choice_list(options))
    for (const auto& choice : *choices) {
      const auto id = string_option(choice, "id");
      if (id.empty()) continue;
      const char* value = gtk_file_chooser_get_choice(chooser, id.c_str());
      // Falls back to the page's own "selected" when the chooser reports no value for the id.
      answer[id] = value != nullptr ? std::string(value) : string_option(choice, "selected");
    }
  return answer;
}

// The extension a chosen option names, if it names one.
std::string chosen_extension(const Json& options, const Json& answer) {
  // Choices are searched in order, and the first chosen option that names a non-empty extension
  // wins.
  if (const Json* choices = choice_list(options))
    for (const auto& choice : *choices) {
      const auto id = string_option(choice, "id");
      const auto entries = choice.find("options");
      if (!answer.contains(id) || entries == choice.end() || !entries->is_array()) continue;
      for (const auto& entry : *entries)
        if (entry.is_object() && string_option(entry, "id") == answer[id].get<std::string>() &&
            !string_option(entry, "extension").empty())
          return string_option(entry, "extension");
    }
  return {};
}

// The path with its extension the given one: an audio extension the page
// knows is replaced, any other name gets it added ("Mix.v2" -> "Mix.v2.flac").
std::string with_extension(const std::string& path, const std::string& extension) {
  // Example: "/music/Song.MP3" with "flac" lowercases "MP3" to a known extension and gives
  // "/music/Song.flac". "Mix.v2" keeps its whole name. A name starting with its only dot, such as
  // ".mp3", has dot 0 and also keeps its whole name.
  const auto name = take(g_path_get_basename(path.c_str()));
  const std::string base = name.get();
  const auto dot = base.rfind('.');
  std::string stem = base;
  if (dot != std::string::npos && dot > 0) {
    const auto old = take(g_ascii_strdown(base.c_str() + dot + 1, -1));
    const std::string known = old.get();
    if (known == "mp3" || known == "m4a" || known == "flac" || known == "wav") stem = base.substr(0, dot);
  }
  const auto folder = take(g_path_get_dirname(path.c_str()));
  const auto joined = take(g_build_filename(folder.get(), (stem + "." + extension).c_str(), nullptr));
  return joined.get();
}

// Returns either a quoted JSON string or the bare JSON literal null, ready to go into the reply
// text as is.
std::string path_json(GFile* file) {
  const auto path = take(g_file_get_path(file));
  return path ? json_string(path.get()) : "null";
}

// Declared ahead because answer_with_choices shows a save dialog again.
void show_save(GtkWindow* parent, const Json& options, std::unique_ptr<PendingReply> reply);

// {path, choices} for a save dialog with choices. The name's extension
// follows the chosen format; when that makes it the name of an existing file
// the user has not confirmed, the dialog comes again with that name, so that
// its own question about replacing it is asked.
void answer_with_choices(DialogCall& call, GtkFileChooser* chooser) {
  const auto file = take(gtk_file_chooser_get_file(chooser));
  const auto path = file ? take(g_file_get_path(file.get())) : Owned<char>();
  // A chosen file with no local path is answered null, like a cancel.
  if (!path) {
    call.reply->succeed("null");
    return;
  }
  const Json choices = chosen(chooser, call.options);
  std::string destination = path.get();
  const std::string extension = chosen_extension(call.options, choices);
  if (!extension.empty()) destination = with_extension(destination, extension);
  // The dialog's overwrite question covered only the name the user typed. A name changed by the
  // extension that hits an existing file was never confirmed. When destination equals the typed
  // path, GTK has already asked.
  if (destination != path.get() && g_file_test(destination.c_str(), G_FILE_TEST_EXISTS)) {
    Json again = call.options;
    again["defaultPath"] = destination;
    // The new dialog starts on the options the user just chose, not on the page's first defaults.
    for (auto& choice : again["choices"])
      if (choice.is_object() && choices.contains(string_option(choice, "id")))
        choice["selected"] = choices[string_option(choice, "id")];
    // The reply moves into the new dialog's call, leaving this call's reply empty, so the reset in
    // on_response does nothing to it.
    show_save(call.parent, again, std::move(call.reply));
    return;
  }
  Json answer = Json::object();
  answer["path"] = destination;
  answer["choices"] = choices;
  // The replace handler turns invalid UTF-8 in a path into U+FFFD instead of throwing.
  call.reply->succeed(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The reference made with the dialog; the dialog held its own while shown.
  // Going last, it frees the dialog, and the call with it.
  const auto made = take(dialog);
  auto* call = static_cast<DialogCall*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A call whose reply has already been answered or passed on does nothing here.
  if (call->reply) {
    if (response != GTK_RESPONSE_ACCEPT) {
      call->reply->succeed("null");
    } else if (call->multiple) {
      std::string list = "[";
      // Each GFile in the list is taken so its reference is dropped once its path is read.
      const auto files = take(gtk_file_chooser_get_files(chooser));
      for (GSList* item = files.get(); item != nullptr; item = item->next) {
        const auto file = take(G_FILE(item->data));
        // The list already holds "[", so a comma goes before every path but the first.
        if (list.size() > 1) list += ",";
        list += path_json(file.get());
      }
      call->reply->succeed(list + "]");
    } else if (!choice_list(call->options)) {
      const auto file = take(gtk_file_chooser_get_file(chooser));
      call->reply->succeed(file ? path_json(file.get()) : "null");
    } else {
      answer_with_choices(*call, chooser);
    }
    // Once answered, the call holds no reply.
    call->reply.reset();
  }
}

// Filters are added here, so open and save dialogs both get them. The call is attached under
// "klarvo-call" before the signal is connected. The signal's data therefore points at an object
// that lives exactly as long as the dialog.
void run_dialog(GtkFileChooserNative* dialog, const Json& options, std::unique_ptr<PendingReply> reply, bool multiple,
                GtkWindow* parent) {
  add_filters(GTK_FILE_CHOOSER(dialog), options);
  auto& call = attach_new<DialogCall>(dialog, "klarvo-call", std::move(reply), multiple, parent, options);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Null button labels leave GTK's default labels. Local-only keeps every chosen file to one with a
// path.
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
  // defaultPath is used only when it names an existing directory; a file path there is ignored.
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  run_dialog(dialog, options, std::move(reply), multiple, parent);
}

namespace {

// defaultPath is split into folder and name. The folder is used only when the path is absolute and
// the folder exists, but the name is always set, so "Mix.flac" alone just fills the name field.
void show_save(GtkWindow* parent, const Json& options, std::unique_ptr<PendingReply> reply) {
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
  // Choices are added only to save dialogs, which is why on_response checks choice_list only when
  // a single file was chosen.
  add_choices(chooser, options);
  run_dialog(dialog, options, std::move(reply), false, parent);
}

}  // namespace

// show_save stays in the anonymous namespace so answer_with_choices can reach it. This public
// entry point forwards to it.
void show_save_dialog(GtkWindow* parent, const Json& options, std::unique_ptr<PendingReply> reply) {
  show_save(parent, options, std::move(reply));
}

}  // namespace klarvo::shell
