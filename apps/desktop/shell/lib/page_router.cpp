/*
 * Checks a bridge message, turns it into a PageCall and routes it by name. Names with a '.' must
 * be known and granted before they reach Facilities; other names go to the command dispatcher. The
 * two branches differ in who answers an unknown name: Facilities takes over the reply entirely,
 * while a false from the dispatcher is rejected here.
 */
#include "page_router.h"

#include "dispatcher.h"
#include "permissions.h"

namespace mirevol {

using nlohmann::json;

Result<PageCall> read_page_call(const json& message) {
  if (!message.is_object()) return fail("invalid bridge message: not an object");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid bridge message: no command name");
  PageCall call{cmd->get<std::string>(), json::object()};
  // Looked up first, so `args` is ignored when both are present.
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    std::vector<uint8_t> raw;
    if (!bytes->is_array()) return fail("invalid bridge message: bytes is not an array");
    for (const auto& b : *bytes) {
      // The integer test comes first, so 1.5 or "7" is refused before any conversion; 0 and 255
      // are the accepted ends.
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
        return fail("invalid bridge message: bad byte");
      }
      raw.push_back(uint8_t(b.get<int64_t>()));
    }
    call.payload = std::move(raw);
  } else if (const auto args = message.find("args"); args != message.end()) {
    // The message is const, so the arguments are copied.
    call.payload = *args;
  }
  return call;
}

void route_page_call(Shell& shell, Facilities& facilities, PageCall call, const std::string& window,
                     bool from_app_page, ResponderPtr reply) {
  if (!from_app_page) return reply->reject(kForeignPageText);
  if (is_facility_command(call.name)) {
    const FacilityCommand* command = find_facility_command(call.name);
    if (!command) return reply->reject(not_found_text(call.name));
    if (command->permission != Permission::Granted) return reply->reject(not_allowed_text(call.name));
    const json* args = std::get_if<json>(&call.payload);
    // `reply` is moved away here and must not be used afterwards in this branch.
    facilities.call(call.name, args ? *args : json(nullptr), window, std::move(reply));
    return;
  }
  const std::string name = call.name;
  // The call gets a copy of `reply`, because the rejection below still needs it.
  if (!command_dispatcher(shell, CommandCall{name, std::move(call.payload), window, reply})) {
    reply->reject(not_found_text(name));
  }
}

}  // namespace mirevol
