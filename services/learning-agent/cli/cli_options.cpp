#include "cli/cli_options.h"

namespace la {

std::vector<std::string> opt_values(const CliOptions& o, std::string_view name) {
  auto it = o.options.find(name);
  return it == o.options.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> opt_last(const CliOptions& o, std::string_view name) {
  auto it = o.options.find(name);
  if (it == o.options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

bool opt_flag(const CliOptions& o, std::string_view name) {
  auto it = o.options.find(name);
  if (it == o.options.end()) return false;
  for (const std::string& v : it->second)
    if (v != "false") return true;
  return false;
}

}  // namespace la
