/*
 * Turns a bridge message into a PageCall and passes it to one of two dispatchers. read_page_call
 * checks the shape and picks the payload; route_page_call turns away foreign pages, then splits on
 * the '.' in the name. Both dispatchers report whether they knew the command, and false ends in a
 * not-found rejection.
 */
#include "commands/page_router.h"

#include "commands/dispatcher.h"
#include "commands/permissions.h"

namespace mirevol {

using nlohmann::json;

Result<PageCall> read_page_call(json message) {
  if (!message.is_object()) return fail("桥接消息无效：不是对象");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("桥接消息无效：缺少命令名");
  PageCall call{cmd->get<std::string>(), json::object()};
  // `bytes` wins when both keys are present; with neither, the payload stays an empty object.
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    std::vector<uint8_t> raw;
    if (!bytes->is_array()) return fail("桥接消息无效：bytes 不是数组");
    for (const auto& b : *bytes) {
      // Only whole numbers pass: 255 is kept, 256 and 1.0 are refused, so the cast below loses
      // nothing.
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
        return fail("桥接消息无效：bytes 含有 0 到 255 以外的值");
      }
      raw.push_back(uint8_t(b.get<int64_t>()));
    }
    call.payload = std::move(raw);
  } else if (const auto args = message.find("args"); args != message.end()) {
    call.payload = std::move(*args);
  }
  return call;
}

void route_page_call(Shell& shell, FacilityHost& host, PageCall call, const std::string& window,
                     bool from_app_page, ResponderPtr reply) {
  if (!from_app_page) return reply->reject(kForeignPageText);
  const std::string name = call.name;
  bool routed = false;
  if (is_facility_command(name)) {
    const FacilityCommand* command = find_facility_command(name);
    if (!command) return reply->reject(not_found_text(name));
    if (command->permission != Permission::Granted) return reply->reject(not_allowed_text(name));
    // Null when the payload is bytes; the facility then receives null arguments.
    json* args = std::get_if<json>(&call.payload);
    routed = facility_dispatcher(shell, host, FacilityCall{name, args ? std::move(*args) : json(nullptr), window, reply});
  } else {
    routed = command_dispatcher(shell, CommandCall{name, std::move(call.payload), window, reply});
  }
  // `reply` was copied into the call, not moved, so it is still valid here.
  if (!routed) reply->reject(not_found_text(name));
}

}  // namespace mirevol
