/*
 * Accepts a print target only under automation, and only as an absolute path ending in ".pdf".
 */
#include "print_target.h"

#include <string_view>

namespace mirevol {

std::optional<std::filesystem::path> print_to_file_target(bool automation, const char* env_value) {
  if (!automation || !env_value) return std::nullopt;
  const std::filesystem::path path(env_value);
  if (!path.is_absolute() || path.extension() != ".pdf" || !path.has_filename()) return std::nullopt;
  // Purely textual: "/tmp/a/../out.pdf" becomes "/tmp/out.pdf".
  return path.lexically_normal();
}

}  // namespace mirevol
