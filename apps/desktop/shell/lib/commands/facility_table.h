// The shell's own facilities that the page calls through its bridge (app.*, event.*, dialog.*,
// secret.*): name, page arguments, needed objects and handler, one row each. A name in this
// table is one the page may call; permissions.h lists the names it may not.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "commands/command_args.h"
#include "commands/dialogs.h"
#include "commands/responder.h"
#include "commands/secret_facility.h"

namespace mirevol {

// What the platform layer lends the facilities besides the Shell.
class FacilityHost {
 public:
  virtual ~FacilityHost() = default;
  virtual Dialogs& dialogs() = 0;
  // The web engine and its version, e.g. "WebKitGTK 2.44.1".
  virtual std::string shell_version() const = 0;
};

enum class FacilityArgType { Text, Object };

struct FacilityArg {
  std::string_view key;
  FacilityArgType type;
  // The answer when the value is missing or of another type; empty: the value then reads as
  // "" or {}, the lenient reading the page has always had.
  std::string_view refusal;
};

// Objects the dispatcher fetches from the shell for a facility, before its arguments.
enum class FacilityNeeds { Nothing, Secrets };

// What a handler receives; it answers through `reply`, now or when the user or a task is done.
struct FacilityInvocation {
  Shell& app;
  FacilityHost& host;
  std::string window;  // label of the calling window
  std::shared_ptr<SecretFacility> secrets;
  Args args;  // every argument of the row, given or read as its default
  ResponderPtr reply;
};

using FacilityHandler = void (*)(FacilityInvocation&);

struct FacilitySpec {
  std::string_view name;  // "<facility>.<command>"
  std::vector<FacilityArg> args;
  FacilityNeeds needs;
  FacilityHandler handler;
};

std::span<const FacilitySpec> facility_table();

// Exact match of case and length; nothing for any other name.
const FacilitySpec* find_facility(std::string_view name);

struct FacilityCall {
  std::string name;
  nlohmann::json args;  // null when the page sent bytes
  std::string window;
  ResponderPtr reply;
};

// True when the name is one of the facilities (the call is then answered, now or later); false
// leaves the call unanswered for the caller to reject as not found.
bool facility_dispatcher(Shell& shell, FacilityHost& host, FacilityCall call);

}  // namespace mirevol
