// The application handle as command handlers see it: what they may ask of the desktop shell.
// The GTK shell implements it in platform/; tests implement it with plain C++.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/app_paths.h"
#include "app/managed_state.h"
#include "util/json_text.h"
#include "util/result.h"

namespace mirevol {

class Shell {
 public:
  virtual ~Shell() = default;

  virtual const AppConfig& config() const = 0;
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Where a backup saved under a bare file name goes.
  virtual Result<std::filesystem::path> documents_dir() const { return ::mirevol::documents_dir(); }
  // Where update packages are downloaded, opened and installed from.
  virtual Result<std::filesystem::path> downloads_dir() const { return ::mirevol::downloads_dir(); }
  // The key update entries must be signed with: the build's market key (tests give their own).
  virtual std::string update_signing_key() const { return config().market_public_key; }
  // The running desktop executable, when the system tells it; the installed agent lies beside it.
  virtual std::optional<std::filesystem::path> executable_path() const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  }

  // Sends a named event with a JSON payload to every listener of the page. Callable from any
  // thread; a failure to deliver is not reported.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The same with the payload already written as compact JSON, as dump_json writes it (for a
  // caller that writes it faster than a value is built and written). A shell that keeps values
  // reads it back.
  virtual void emit_json_text(const std::string& event, std::string payload_json) {
    emit(event, parse_json_bounded(payload_json));
  }

  // Window requests by label. Each may fail (false); callers ignore failures. None of them makes
  // a hidden window visible.
  virtual bool has_window(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;

  // Prints what the window's web view shows (the print dialog, where a PDF can be saved). Fails
  // with the display text when the window has no view or printing cannot start.
  virtual Status print_window(std::string_view label) {
    (void)label;
    return fail("当前环境无法打印");
  }

  // Ends the application through the shell's normal exit, with this status.
  virtual void exit(int status) = 0;

  // Runs `task` on the pool for blocking work and returns at once.
  virtual void spawn_blocking(std::function<void()> task) = 0;

  ManagedState& managed() { return managed_; }
  const ManagedState& managed() const { return managed_; }

 private:
  ManagedState managed_;
};

}  // namespace mirevol
