// The parsed command line and its lookups.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace la {

struct CliOptions {
  std::string command;
  std::vector<std::string> positional;
  // Option name without dashes → every value given, in command-line order. A bare flag is "true".
  std::map<std::string, std::vector<std::string>, std::less<>> options;
};

std::vector<std::string> opt_values(const CliOptions& o, std::string_view name);
std::optional<std::string> opt_last(const CliOptions& o, std::string_view name);
// Present with at least one value other than exactly "false".
bool opt_flag(const CliOptions& o, std::string_view name);

}  // namespace la
