/*
 * Looks a call up by name, then runs its handler either at once or in a pool task and turns the
 * outcome into a resolve or a reject. Both routes go through run_command, so injection, argument
 * checks and exceptions are treated alike on either thread.
 */
#include "commands/dispatcher.h"

#include "commands/command_table.h"

namespace mirevol {

namespace {

std::string unmanaged_text(std::string_view command, std::string_view key) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：程序没有登记这类共享对象";
}

// Injected values first, then the page arguments in table order; the first failure answers.
void run_command(Shell& shell, const CommandSpec& spec, const CommandCall& call) {
  // Anything thrown below, such as an Args getter missing its key, becomes a rejection instead of
  // leaving the event loop or the pool task.
  try {
    Invocation inv{spec.name, shell, call.window, nullptr, nullptr, {}, call.reply};
    for (Inject what : spec.injected) {
      if (what == Inject::Hub && !(inv.hub = shell.managed().get<InteractHub>())) {
        return call.reply->reject(unmanaged_text(spec.name, "hub"));
      }
      if (what == Inject::Pending && !(inv.pending = shell.managed().get<PendingImport>())) {
        return call.reply->reject(unmanaged_text(spec.name, "state"));
      }
    }
    auto args = extract_args(spec.name, call.payload, spec.args);
    if (!args) return call.reply->reject(args.error());
    inv.args = std::move(*args);
    auto result = spec.handler(inv);
    // inv.reply is a copy of call.reply. A handler that moved it out has taken over the answer, so
    // answering here as well would be a second reply.
    if (!inv.reply) return;
    if (result) {
      call.reply->resolve(*result);
    } else {
      call.reply->reject(result.error());
    }
  } catch (const std::exception& e) {
    call.reply->reject(std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    call.reply->reject(std::string(spec.name) + " failed");
  }
}

}  // namespace

bool command_dispatcher(Shell& shell, CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  // This test must precede the mode check, since run_command calls the handler without testing it
  // for null.
  if (!spec->handler) {
    call.reply->resolve(std::string(kCoreVersion));
    return true;
  }
  if (spec->mode == Mode::Sync) {
    run_command(shell, *spec, call);
    return true;
  }
  // Nothing waits for the task: the reply travels with it and answers when it ends.
  shell.spawn_blocking([&shell, spec, call = std::move(call)] { run_command(shell, *spec, call); });
  return true;
}

}  // namespace mirevol
