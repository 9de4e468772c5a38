/*
 * Implements the Dialogs interface with GTK choosers and message boxes. The open, save and message
 * methods find the parent window through window_for_, set the dialog up from the typed request and
 * return while it is still open. The caller's callback is moved to the heap as the signal's user
 * data; the response handler calls it, then deletes it and lets go of the dialog.
 */
#include "gtk_dialogs.h"

#include <filesystem>

#include "app/app_paths.h"

namespace mirevol {

namespace fs = std::filesystem;

namespace {

// GTK takes null, not an empty string, to mean that no title or filter name is given. The pointer
// is valid only as long as text is.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, or_null(f.name));
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// The folder a backup under a bare name goes to (app_paths.h); the home folder while it does
// not exist yet.
std::string documents_folder() {
  std::error_code ec;
  // documents_dir may have no value, and its folder may be absent; either case falls through to
  // the home folder. The error_code keeps a failed check from throwing.
  if (auto docs = documents_dir(); docs && fs::is_directory(*docs, ec)) return docs->string();
  return g_get_home_dir();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Dialogs::Chosen*>(data);
  // No value means the user did not accept. Acceptance creates the list before the names are read,
  // so the callback can tell a cancel from an empty choice.
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen->push_back(static_cast<const char*>(f->data));
      // Each name is GTK's allocation and has just been copied into the vector; the list's own
      // nodes are freed after the loop.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  (*done)(std::move(chosen));
  delete done;
  // Releases the reference that creating the chooser returned, which has kept the dialog alive
  // since run_chooser showed it.
  g_object_unref(dialog);
}

void run_chooser(GtkFileChooserNative* chooser, Dialogs::Chosen done) {
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), new Dialogs::Chosen(std::move(done)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Runs for whatever response closes the box, as the response code makes no difference to the
// callback.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  auto* closed = static_cast<std::function<void()>*>(data);
  (*closed)();
  delete closed;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void GtkDialogs::open(const std::string& window, const OpenDialog& request, Chosen done) {
  // window_for_ may give null for a label it does not know; the chooser then opens without a
  // parent.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      or_null(request.title), window_for_(window),
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, request.multiple);
  // Choices are returned as file names, so only files with a local path can be offered.
  gtk_file_chooser_set_local_only(fc, TRUE);
  add_filters(fc, request.filters);
  // The whole path is the starting folder here; only save splits it into folder and name.
  if (!request.default_path.empty()) gtk_file_chooser_set_current_folder(fc, request.default_path.c_str());
  run_chooser(chooser, std::move(done));
}

void GtkDialogs::save(const std::string& window, const SaveDialog& request, Chosen done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(or_null(request.title), window_for_(window),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, TRUE);
  add_filters(fc, request.filters);
  // A proposed name alone opens in the documents folder; a path opens in its own folder.
  const fs::path proposed = request.default_path;
  // "/data/b.zip" opens /data with b.zip proposed. "b.zip" and the relative "x/b.zip" both open
  // the documents folder with b.zip proposed.
  const bool has_folder = proposed.has_parent_path() && proposed.is_absolute();
  const std::string folder = has_folder ? proposed.parent_path().string() : documents_folder();
  gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(fc, proposed.filename().c_str());
  run_chooser(chooser, std::move(done));
}

void GtkDialogs::message(const std::string& window, const MessageDialog& request, std::function<void()> closed) {
  // Kinds other than Error and Warning are shown as information.
  const GtkMessageType type = request.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
  // The fixed "%s" format keeps percent signs in the message from being read as directives.
  GtkWidget* dialog =
      gtk_message_dialog_new(window_for_(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", request.message.c_str());
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new std::function<void()>(std::move(closed)));
  gtk_widget_show(dialog);
}

}  // namespace mirevol
