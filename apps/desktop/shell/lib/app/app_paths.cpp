#include "app/app_paths.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "util/regular_file.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

// xdg-user-dirs writes a few hundred bytes.
constexpr uint64_t kMaxUserDirsBytes = 64 << 10;

const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] == '/') ? v : nullptr;
}

// The folder a user-dirs.dirs file names for `name` (XDG_DOCUMENTS_DIR...): a line
// NAME="$HOME/..." or ="/absolute/...", as xdg-user-dirs writes it.
std::optional<fs::path> folder_from_user_dirs(const fs::path& file, const fs::path& home, std::string_view name) {
  // Someone else's file: a FIFO or a device there must not hold the command that asked.
  const auto text = read_regular_file(file, kMaxUserDirsBytes);
  if (!text || !*text) return std::nullopt;
  std::istringstream in(**text);
  std::string line;
  std::optional<fs::path> found;
  const std::string key = std::string(name) + "=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME")) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      found = rest.empty() ? home : home / rest.substr(1);
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

// The variable when absolute, else its line in $XDG_CONFIG_HOME/user-dirs.dirs, else ~/<fallback>.
Result<fs::path> user_dir(const char* name, const char* fallback, const char* no_home_text) {
  if (const char* dir = absolute_env(name)) return fs::path(dir);
  const char* home = absolute_env("HOME");
  if (!home) return fail(no_home_text);
  const char* config = absolute_env("XDG_CONFIG_HOME");
  const fs::path config_dir = config ? fs::path(config) : fs::path(home) / ".config";
  if (auto named = folder_from_user_dirs(config_dir / "user-dirs.dirs", home, name)) return *named;
  return fs::path(home) / fallback;
}

}  // namespace

Result<fs::path> documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents", "找不到文档目录：HOME 未设置"); }

Result<fs::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads", "HOME 未设置"); }

Result<fs::path> app_data_dir(std::string_view identifier) {
  if (const char* xdg = absolute_env("XDG_DATA_HOME")) return fs::path(xdg) / identifier;
  const char* home = absolute_env("HOME");
  if (!home) return fail("找不到应用数据目录：HOME 未设置");
  return fs::path(home) / ".local" / "share" / identifier;
}

Result<fs::path> instance_dir(std::string_view identifier) { return app_data_dir(identifier); }

}  // namespace mirevol
