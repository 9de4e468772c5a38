#include "commands/responder.h"

namespace mirevol {

using nlohmann::json;

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_json_bounded(std::string_view text) {
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw json::out_of_range::create(kJsonTooDeepId, "JSON nested deeper than 512 levels", nullptr);
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), limit);
}

Responder::~Responder() {
  if (claim()) sink_(dump_json({{"ok", false}, {"error", "命令 " + command_ + " 结束时没有给出应答"}}));
}

// {"ok":true,"value":…} written straight from the value (the keys in sorted order, as every object
// the shell writes): an initializer list would copy the value first, which for an import of
// hundreds of megabytes is one more copy of all of it.
void Responder::resolve(const json& value) {
  if (!claim()) return;
  std::string envelope = "{\"ok\":true,\"value\":";
  {
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(envelope), ' ',
                                               json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
  }
  envelope += '}';
  sink_(std::move(envelope));
}

void Responder::reject(const std::string& text) {
  if (claim()) sink_(dump_json({{"ok", false}, {"error", text}}));
}

}  // namespace mirevol
