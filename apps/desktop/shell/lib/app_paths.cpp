/*
 * Finds per-user folders from the XDG variables and HOME, creating none of them. The instance
 * folder falls back to the data folder when there is no runtime folder.
 */
#include "app_paths.h"

#include <cstdlib>

namespace mirevol {
namespace fs = std::filesystem;

namespace {

const char* absolute_env(const char* name) {
  // A relative or empty value counts as unset.
  const char* v = std::getenv(name);
  return (v && v[0] == '/') ? v : nullptr;
}

}  // namespace

Result<fs::path> app_data_dir(std::string_view identifier) {
  if (const char* xdg = absolute_env("XDG_DATA_HOME")) return fs::path(xdg) / identifier;
  const char* home = absolute_env("HOME");
  if (!home) return fail("找不到应用数据目录：HOME 未设置");
  // With HOME=/home/u this gives /home/u/.local/share/<identifier>.
  return fs::path(home) / ".local" / "share" / identifier;
}

Result<fs::path> instance_dir(std::string_view identifier) {
  if (const char* run = absolute_env("XDG_RUNTIME_DIR")) return fs::path(run) / identifier;
  return app_data_dir(identifier);
}

}  // namespace mirevol
