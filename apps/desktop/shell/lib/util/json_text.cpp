#include "util/json_text.h"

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

std::optional<json> try_parse_json_bounded(std::string_view text) {
  try {
    return parse_json_bounded(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace mirevol
