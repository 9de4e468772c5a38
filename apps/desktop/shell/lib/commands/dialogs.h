// The native dialogs the page may open (dialog.open, dialog.save, dialog.message), as plain
// requests: the facility table reads them from the page's options, the platform layer shows
// them and calls back when the user closes them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirevol {

struct FileFilter {
  std::string name;                   // empty: the dialog names it
  std::vector<std::string> patterns;  // "*.doc", or "*" for every file
};

struct OpenDialog {
  std::string title;  // empty: the dialog's own title
  bool multiple = false;
  bool directory = false;
  std::string default_path;  // the folder to start in; empty: the dialog's choice
  std::vector<FileFilter> filters;
};

struct SaveDialog {
  std::string title;
  std::string default_path;  // a proposed name, or a path whose folder to start in
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::Info;
};

// The page's options are taken leniently, as the page has always sent them: a key that is
// missing or of another type reads as empty, false or no filter.
// options: {title, multiple, directory, defaultPath, filters: [{name, extensions: [...]}]}
OpenDialog read_open_dialog(const nlohmann::json& options);
// options: {title, defaultPath, filters}
SaveDialog read_save_dialog(const nlohmann::json& options);
// options: {title, kind: "info" | "warning" | "error"}
MessageDialog read_message_dialog(std::string message, const nlohmann::json& options);

class Dialogs {
 public:
  // The paths the user chose, or nothing when the dialog was cancelled.
  using Chosen = std::function<void(std::optional<std::vector<std::string>> paths)>;

  virtual ~Dialogs() = default;
  // Each shows its dialog over the window with this label (none when there is no such window)
  // and returns at once; the callback runs once, when the user closes the dialog.
  virtual void open(const std::string& window, const OpenDialog& request, Chosen done) = 0;
  virtual void save(const std::string& window, const SaveDialog& request, Chosen done) = 0;
  virtual void message(const std::string& window, const MessageDialog& request, std::function<void()> closed) = 0;
};

}  // namespace mirevol
