/*
 * Start-up helpers: they sort the command line into options and build the application context on a
 * thread with a larger stack. Exceptions are turned into text on that thread, and the caller gets
 * either the context or a printable error.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cctype>
#include <exception>

namespace mirevol {

std::string context_failed_text(const std::string& why) {
  return "the generated application context failed during its creation: " + why;
}

std::string run_failed_text(const std::string& shell_error) {
  return "error while running the application: " + shell_error;
}

LaunchOptions read_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  for (const auto& a : args) {
    if (a == "--automation") {
      options.automation = true;
      continue;
    }
    // "mirevol:" has 8 characters, and only this copy is lowered: "MIREVOL:Abc" counts as a link
    // and is kept as typed. Other arguments are ignored.
    std::string prefix = a.substr(0, 8);
    for (auto& c : prefix) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (prefix == "mirevol:") options.links.push_back(a);
  }
  return options;
}

namespace {

struct ConfigJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
  std::string error;
};

void* run_config_job(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // An exception leaving a thread's start function would terminate the process, so it is passed on
  // as text.
  try {
    job->context = (*job->build)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_on_config_thread(const std::function<AppContext()>& build) {
  // Lives on this stack and is lent to the thread, which works because the join below precedes
  // every use and the return.
  ConfigJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return fail(kNoConfigThreadText);
  const bool created = pthread_attr_setstacksize(&attr, kConfigThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attr, run_config_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail(kNoConfigThreadText);
  pthread_join(thread, nullptr);
  // An empty context is the sign of failure; the error text alone is not tested.
  if (!job.context) return fail(context_failed_text(job.error));
  return std::move(*job.context);
}

}  // namespace mirevol
