// Update packages in the user's downloads folder: downloading one (util/http_fetch.h), and
// handing one to the system to open (an archive unpacked first). Every package these commands touch must lie
// inside the downloads folder; on Linux it must also match a signed update entry
// (update_signature.h) before anything opens it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirevol {

inline constexpr char kUpdateNoDownloadsPrefix[] = "找不到下载目录：";
inline constexpr char kUpdateMakeDownloadsPrefix[] = "无法创建下载目录：";
inline constexpr char kUpdateNameText[] = "更新包必须是 .exe、.msi、.zip 或 .dmg";
inline constexpr char kUpdateNoCurlPrefix[] = "下载失败：";
inline constexpr char kUpdateDownloadFailedText[] = "更新包下载失败，请检查网络或地址";
inline constexpr char kUpdateMarkPrefix[] = "无法准备更新包：";
inline constexpr char kUpdateMissingPrefix[] = "更新包不存在：";
inline constexpr char kUpdateOutsideText[] = "更新包不在下载目录中";
inline constexpr char kUpdateKindText[] = "不支持的更新包类型";
inline constexpr char kUpdateOpenPrefix[] = "无法打开更新包：";

inline constexpr uint64_t kMaxUpdateDownloadBytes = uint64_t(512) << 20;  // 536,870,912
inline constexpr int kUpdateDownloadSeconds = 600;

// The extended attribute that says where a downloaded file came from (the freedesktop
// convention that file managers and browsers use, as macOS uses its quarantine mark).
inline constexpr char kOriginAttribute[] = "user.xdg.origin.url";

// What the commands need to know besides their arguments.
struct UpdateContext {
  Result<std::filesystem::path> downloads;  // the shell's report of the downloads folder
  std::string signing_key;                  // base64 of the market's Ed25519 public key
  std::string app_version;                  // the running application's version
  std::string opener = "xdg-open";          // the system's "open this file" program
};

// Only ASCII letters, digits, ".", "_" and "-" are kept, in their case.
std::string filter_update_name(std::string_view raw);
// The lower-cased extension after the last ".", empty when there is none.
std::string lower_extension(std::string_view name);

// The canonical form of `path` when it lies inside the canonical downloads folder (by whole
// components: a link out of it or a sibling "Downloads2" is outside).
Result<std::filesystem::path> package_in_downloads(std::string_view path,
                                                   const Result<std::filesystem::path>& downloads);

// Sets the origin mark. A file system without user attributes cannot carry it: that is no
// failure (`marked` tells which), every other error is.
Status mark_download(const std::filesystem::path& file, std::string_view url, bool* marked = nullptr);

// The absolute path of the downloaded file. `entry` is the signed update entry the page picked.
Result<std::string> download_update(std::string_view url, const std::optional<std::string>& name,
                                    const nlohmann::json* entry, const UpdateContext& ctx);

// Opens the package (for a ZIP, the installer inside) with ctx.opener, without waiting for it.
Status open_update(std::string_view path, const nlohmann::json* entry, const UpdateContext& ctx);

// Calls `visit` with each entry of `folder` in listing order until it answers true; entries that
// cannot be read are passed over, and a folder that cannot be listed has none.
void each_entry(const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& visit);

// The first installer (.exe or .msi) in `folder` and two levels below it. Listing order decides
// the search: a find in a sub-folder wins at once, and so does a name holding "setup" or
// "install"; otherwise the first installer of the folder itself.
std::optional<std::filesystem::path> find_installer(const std::filesystem::path& folder, int depth = 0);

}  // namespace mirevol
