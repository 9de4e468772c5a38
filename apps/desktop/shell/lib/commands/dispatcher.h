// Routes a page call by command name to its handler (command_table.h) and answers it exactly
// once. Synchronous commands run on the calling thread (the event loop); asynchronous ones run
// on the shell's pool for blocking work.
#pragma once

#include <string>

#include "app/shell.h"
#include "commands/command_args.h"
#include "commands/responder.h"

namespace mirevol {

struct CommandCall {
  std::string name;
  Payload payload;
  std::string window;  // label of the calling window
  ResponderPtr reply;
};

// True when the name is one of the application's commands (the call is then answered, now or
// later); false leaves the call unanswered for the caller to reject as not found.
bool command_dispatcher(Shell& shell, CommandCall call);

}  // namespace mirevol
