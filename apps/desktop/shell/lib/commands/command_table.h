// The application's 31 commands: name, page arguments in extraction order, injected values,
// mode and handler. The table is the contract between the page and the native side.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/interact_hub.h"
#include "app/pending_import.h"
#include "app/shell.h"
#include "commands/command_args.h"
#include "commands/responder.h"
#include "util/result.h"

namespace mirevol {

enum class Mode { Sync, Async };

// Values the dispatcher supplies itself instead of reading them from the page.
enum class Inject { App, Window, Hub, Pending };

// What a handler receives: the injected values, then the page arguments.
struct Invocation {
  std::string_view command;
  Shell& app;
  std::string window;  // label of the calling window
  std::shared_ptr<InteractHub> hub;
  std::shared_ptr<PendingImport> pending;
  Args args;
  // The call's answer. A handler that takes it (leaving this empty) answers the call itself,
  // later; what it returns is then dropped.
  ResponderPtr reply;
};

using Handler = Result<nlohmann::json> (*)(Invocation&);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::vector<Inject> injected;
  Mode mode;
  Handler handler;  // null only for core_version, which the dispatcher answers itself
};

std::span<const CommandSpec> command_table();

// Exact match of case and length; nothing for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace mirevol
