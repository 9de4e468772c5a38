// The dialogs of lib/commands/dialogs.h on GTK: native file choosers for open and save, and a modal
// message box.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "commands/dialogs.h"

namespace mirevol {

class GtkDialogs final : public Dialogs {
 public:
  // Finds the parent window of a dialog by its label; null leaves the dialog without one.
  using WindowFor = std::function<GtkWindow*(std::string_view label)>;
  explicit GtkDialogs(WindowFor window_for) : window_for_(std::move(window_for)) {}

  void open(const std::string& window, const OpenDialog& request, Chosen done) override;
  void save(const std::string& window, const SaveDialog& request, Chosen done) override;
  void message(const std::string& window, const MessageDialog& request, std::function<void()> closed) override;

 private:
  WindowFor window_for_;
};

}  // namespace mirevol
