// Start-up, in order: the single-instance check (a later launch hands over its arguments and
// ends), the managed objects, the application context on its own thread, then the window, the
// setup step and the event loop. A failed start prints one line and exits with status 101.
#include "run.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "agent/agent_interact.h"
#include "agent/interact_hub.h"
#include "app/app_paths.h"
#include "app/page_texts.h"
#include "app/pending_import.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "commands/secret_facility.h"
#include "gtk_shell.h"
#include "libsecret_store.h"
#include "store/import_files.h"
#include "store/saved_paths.h"

namespace mirevol {

namespace {

int fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kStartFailureStatus;
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int run(int argc, char** argv) {
  // A child that closes its end of a pipe must fail our write, not end the application.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const LaunchOptions options = read_launch_options(args);
  const AppConfig identity = default_app_config();

  std::optional<InstanceLock> instance;
  if (auto dir = instance_dir(identity.identifier)) {
    auto lock = InstanceLock::acquire(*dir);
    if (lock && lock->role() == InstanceLock::Role::Secondary) {
      auto sent = forward_to_primary(*dir, SecondLaunch{args, working_folder()});
      if (!sent) return fail_start(run_failed_text(sent.error()));
      return 0;
    }
    if (lock) {
      instance.emplace(std::move(*lock));
    } else {
      std::fprintf(stderr, "mirevol: running without the single-instance lock: %s\n", lock.error().c_str());
    }
  }

  auto context = build_on_config_thread(build_app_context);
  if (!context) return fail_start(context.error());

  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return fail_start(run_failed_text(std::string("cannot open display: ") + (display ? display : "")));
  }
  GtkShell shell(std::move(*context), options);
  const auto sessions = std::make_shared<InteractHub>();
  shell.managed().manage(sessions);
  shell.managed().manage(std::make_shared<PendingImport>());
  shell.managed().manage(std::make_shared<SavedPaths>());
  shell.managed().manage(std::make_shared<ImportFiles>());
  shell.managed().manage(std::make_shared<PageTexts>());
  shell.managed().manage(std::make_shared<SecretFacility>(make_libsecret_store(identity.identifier)));
  const int status = shell.run(instance ? instance->listen_fd() : -1);
  // An interactive agent left running would go on writing into a run folder nobody reads.
  stop_interact_sessions(*sessions);
  return status;
}

}  // namespace mirevol
