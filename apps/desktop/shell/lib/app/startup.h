// The parts of start-up that need no GTK: the command line, the configuration thread and the
// texts of a failed start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "util/result.h"

namespace mirevol {

// Every failure at start ends the process with this status, after a message on standard error.
inline constexpr int kStartFailureStatus = 101;
inline constexpr size_t kConfigThreadStackBytes = 8u * 1024 * 1024;

inline constexpr char kNoConfigThreadText[] = "unable to create thread with 8MiB stack";
std::string context_failed_text(const std::string& why);
std::string run_failed_text(const std::string& shell_error);

struct LaunchOptions {
  bool automation = false;         // --automation: let WebKitWebDriver drive the window (tests)
  std::vector<std::string> links;  // arguments that are mirevol: links, in order
};

LaunchOptions read_launch_options(const std::vector<std::string>& args);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// created, or a build that throws, gives the text to print.
Result<AppContext> build_on_config_thread(const std::function<AppContext()>& build);

}  // namespace mirevol
