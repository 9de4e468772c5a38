// Reading the environment: one rule for every variable the agent takes, in the settings and in
// the roads that read their own variables (OCR). A number that is unset, blank, unparsable or
// 0 takes its default; a text that is unset or blank takes its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace la {

// The variable's value; an unset variable and one that is not valid UTF-8 read the same: absent.
std::optional<std::string> read_env(const char* name);

bool env_value(std::string_view text);  // not blank
std::uint64_t env_u64(const char* name, std::uint64_t fallback);
std::uint64_t env_millis(const char* name, std::uint64_t fallback);
std::string env_string(const char* name, std::string_view fallback);

// The number rule on its own, for values that did not come from the environment.
std::optional<std::uint64_t> parse_u64(std::string_view text);  // optional '+', digits, no overflow

}  // namespace la
