// The native dialogs the page may open: GTK file choosers for open and save, and a message box.
// Each answers its call when the user closes it: a path (or a list of paths), or null when the
// user cancelled.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "responder.h"

namespace mirevol {

// options: {title, multiple, directory, defaultPath, filters: [{name, extensions: [...]}]}
void show_open_dialog(GtkWindow* parent, const nlohmann::json& options, ResponderPtr reply);
// options: {title, defaultPath, filters}
void show_save_dialog(GtkWindow* parent, const nlohmann::json& options, ResponderPtr reply);
// options: {title, kind: "info" | "warning" | "error"}
void show_message_dialog(GtkWindow* parent, const std::string& message, const nlohmann::json& options,
                         ResponderPtr reply);

}  // namespace mirevol
