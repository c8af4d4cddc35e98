#pragma once
// The native open-file and save-file dialogs the page may open.

#include <memory>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/pending_reply.hpp"

namespace klarvo::shell {

// options: { title, multiple, directory, defaultPath, filters: [{name, extensions}] }.
// Answers the chosen path, a list of paths when multiple, or null when the
// dialog is cancelled or closed in any way.
void show_open_dialog(GtkWindow* parent, const nlohmann::ordered_json& options, std::unique_ptr<PendingReply> reply);

// options: { title, defaultPath, filters, choices }. Answers the chosen path
// or null. With choices ([{id, label, options: [{id, label, extension?}],
// selected}], shown as the file chooser's own choices) it answers
// {path, choices: {id: chosen option id}} or null; the path's extension is
// the one the chosen option names, if any.
void show_save_dialog(GtkWindow* parent, const nlohmann::ordered_json& options, std::unique_ptr<PendingReply> reply);

}  // namespace klarvo::shell
