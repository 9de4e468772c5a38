#include "app/print_target.h"

#include <string>
#include <string_view>

namespace mirevol {

std::optional<std::filesystem::path> print_to_file_target(bool automation, const char* env_value,
                                                          unsigned print_number) {
  if (!automation || !env_value) return std::nullopt;
  const std::filesystem::path path(env_value);
  if (!path.is_absolute() || path.extension() != ".pdf" || !path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  const std::string number = std::to_string(print_number);
  for (auto at = name.find("%n"); at != std::string::npos; at = name.find("%n", at + number.size())) {
    name.replace(at, 2, number);
  }
  return (path.parent_path() / name).lexically_normal();
}

}  // namespace mirevol
