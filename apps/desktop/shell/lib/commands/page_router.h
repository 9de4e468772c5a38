// The one entry for every call from the page's bridge: facility commands pass the permission
// table and go to the facility dispatcher, application commands go to the command dispatcher,
// anything else is not found. Every call is answered exactly once.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "commands/command_args.h"
#include "commands/facility_table.h"
#include "commands/responder.h"

namespace mirevol {

struct PageCall {
  std::string name;
  Payload payload;
};

// {"cmd": name, "args": value} or {"cmd": name, "bytes": [0-255, …]}. The arguments are moved
// out of the message, not copied.
Result<PageCall> read_page_call(nlohmann::json message);

inline constexpr char kForeignPageText[] = "桥接只应答应用自己的页面";

// `from_app_page`: the call came from the top frame of the app origin (the caller checks).
void route_page_call(Shell& shell, FacilityHost& host, PageCall call, const std::string& window,
                     bool from_app_page, ResponderPtr reply);

}  // namespace mirevol
