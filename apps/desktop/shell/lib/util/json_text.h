// JSON text in and out of the shell: the compact writer that never throws, and the one parse of
// JSON from outside (the page, the agent, GitHub, a second launch, a library file), bounded in
// nesting depth.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirevol {

// Compact JSON that never throws: text that is not UTF-8 is written with U+FFFD.
std::string dump_json(const nlohmann::json& value);

// The same text appended to `out`.
void append_json(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string, byte for byte as dump_json writes it. False, with `out` as it
// was, when the text is not UTF-8: the check and the copy are one pass over the text.
bool append_json_string(std::string& out, std::string_view text);

// The nesting bound of every JSON text from outside: the shell reads none deeper, and the page's
// bridge (platform/bridge.js) refuses deeper arguments before sending them.
inline constexpr int kMaxJsonDepth = 512;
// The id of the out_of_range thrown past the bound; the library's own ids stop at 410.
inline constexpr int kJsonTooDeepId = 490;
// Its text: "JSON nested deeper than 512 levels".
inline const std::string kJsonTooDeepText = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";

// Parses JSON from outside, refusing nesting deeper than kMaxJsonDepth. Throws
// nlohmann::json::exception: a parse_error naming the byte where reading stopped, or the
// out_of_range above.
nlohmann::json parse_json_bounded(std::string_view text);

// The same parse for callers that only need to know whether the text is JSON within the bound:
// nothing when it is not.
std::optional<nlohmann::json> try_parse_json_bounded(std::string_view text);

}  // namespace mirevol
