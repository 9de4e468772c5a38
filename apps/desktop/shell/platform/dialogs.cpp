/*
 * Shows GTK dialogs from the page's JSON options and answers through a responder. Each show
 * function reads its options, builds the dialog and returns while it is still open; the answer is
 * sent later, from the response handler on the event loop. What that handler needs travels as a
 * heap object in the signal's user data, and the handler deletes it after resolving the call. The
 * open and save choosers share run_chooser and on_chooser_response.
 */
#include "dialogs.h"

#include <filesystem>

namespace mirevol {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Options that are no object, and keys that are missing or hold another type, read as empty, so
// the dialog falls back to its defaults.
std::string text_option(const json& options, const char* key) {
  if (!options.is_object()) return {};
  const auto it = options.find(key);
  return (it != options.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the number 1 or the text "true" reads as false.
bool flag_option(const json& options, const char* key) {
  if (!options.is_object()) return false;
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = text_option(f, "name");
    gtk_file_filter_set_name(filter, name.empty() ? nullptr : name.c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        const std::string e = ext.get<std::string>();
        // An extension becomes a glob: "json" gives "*.json". A lone "*" is kept as it is, because
        // "*.*" would leave out names without a dot.
        gtk_file_filter_add_pattern(filter, (e == "*" ? std::string("*") : "*." + e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// GLib gives no documents folder without ~/.config/user-dirs.dirs (as on CI).
std::string documents_dir() {
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return docs;
  const fs::path fallback = fs::path(g_get_home_dir()) / "Documents";
  std::error_code ec;
  // With the error_code overload a failed check does not throw; it counts as no such folder, and
  // the home folder is used.
  return fs::is_directory(fallback, ec) ? fallback.string() : g_get_home_dir();
}

// State for one open chooser, allocated in run_chooser and deleted in on_chooser_response.
struct DialogCall {
  ResponderPtr reply;
  bool multiple;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  // Stays null unless the user accepts. With multiple set the answer is an array even for one
  // file; otherwise it is the bare path.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
      // GTK hands over both the list and its names; the JSON array has its own copy by now.
      g_free(f->data);
    }
    g_slist_free(files);
    if (call->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths[0];
    }
  }
  call->reply->resolve(result);
  delete call;
  // Drops the reference from the chooser's creation. It has to last until here, because no one
  // else keeps the native dialog alive while it is open.
  g_object_unref(dialog);
}

void run_chooser(GtkFileChooserNative* chooser, ResponderPtr reply, bool multiple) {
  auto* call = new DialogCall{std::move(reply), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const json& options, ResponderPtr reply) {
  const bool directory = flag_option(options, "directory");
  const bool multiple = flag_option(options, "multiple");
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // The answer is built from file names, which exist only for files with a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), options);
  // Taken whole as the folder to start in, unlike the save dialog, which splits off the last part
  // as the file name.
  const std::string start = text_option(options, "defaultPath");
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  run_chooser(chooser, std::move(reply), multiple);
}

void show_save_dialog(GtkWindow* parent, const json& options, ResponderPtr reply) {
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, TRUE);
  add_filters(fc, options);
  // A proposed name alone opens in the documents folder; a path opens in its own folder.
  const fs::path proposed = text_option(options, "defaultPath");
  // "/home/u/a.json" opens /home/u and proposes a.json. A relative "sub/a.json" opens the
  // documents folder, still proposing a.json, and "/home/u/" opens /home/u with no name proposed.
  const bool has_folder = proposed.has_parent_path() && proposed.is_absolute();
  const std::string folder = has_folder ? proposed.parent_path().string() : documents_dir();
  gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(fc, proposed.filename().c_str());
  run_chooser(chooser, std::move(reply), false);
}

namespace {

// The response code is ignored: pressing OK and closing the box both answer true.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  auto* reply = static_cast<ResponderPtr*>(data);
  (*reply)->resolve(true);
  delete reply;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const std::string& message, const json& options, ResponderPtr reply) {
  const std::string kind = text_option(options, "kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message goes in as an argument to "%s", so percent signs in it are shown and not read as
  // format directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  const std::string title = text_option(options, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new ResponderPtr(std::move(reply)));
  gtk_widget_show(dialog);
}

}  // namespace mirevol
