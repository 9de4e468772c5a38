// Signed update entries. On Linux nothing checks a downloaded installer the way macOS checks a
// code signature, so an update is opened only when it matches an entry of update.json that the
// makers signed with the market's Ed25519 key: the same form as a market package entry (the
// canonical JSON of the entry without `signature`), with the installer's `sha256` inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirevol {

inline constexpr char kUpdateUnsignedText[] = "更新包没有可信的签名，已拒绝";
inline constexpr char kUpdateNoKeyText[] = "此版本未配置更新签名公钥，已拒绝更新包";
inline constexpr char kUpdateBadSignatureText[] = "更新清单的签名校验失败，已拒绝";
inline constexpr char kUpdateNotNewerText[] = "更新包的版本不比当前版本新，已拒绝";
inline constexpr char kUpdateUrlMismatchText[] = "更新包地址与签名清单不符，已拒绝";
inline constexpr char kUpdateChecksumText[] = "更新包校验失败（SHA-256 不符），已拒绝";
inline constexpr char kUpdateUnreadablePrefix[] = "无法校验更新包：";

// -1, 0 or 1, the page's order (core/version.js; both are tested against the table in
// web/tests/fixtures/version-order.json). A leading "v" before a digit is no part of the version
// ("v1.0.0" is 1.0.0), and build metadata (from the first "+") never orders: 1.0.8+1 equals 1.0.8.
// The release (up to the first "-") is compared segment by segment (split at "."), a missing
// segment counting as "0"; two all-digit segments compare as numbers, any other pair as bytes.
// Equal releases: a pre-release (after the "-") is below the release, two pre-releases compare
// segment by segment (split at "." and "-"). So 1.0.10 > 1.0.8, 1.10.0 > 1.9.3 and
// 1.0.8-rc < 1.0.8: a signed pre-release never stands in for its release.
int compare_versions(std::string_view a, std::string_view b);

// The entry's text member `key`, or nothing when it has none or another kind of value. A const
// json's operator[] on a missing key reads past the object's members, so entries from a
// manifest are only read through this.
std::optional<std::string> entry_text(const nlohmann::json* entry, const char* key);

// The entry's `version` as the page compares it: a text, or a number written as JSON writes it.
std::string entry_version(const nlohmann::json& entry);

// The bytes the makers sign: the entry without `signature`, keys sorted, no spaces.
std::string signed_bytes(const nlohmann::json& entry);

// The entry is signed with `key_b64`, carries a 64-digit `sha256`, is newer than `app_version`
// (an older signed entry replayed is refused), and, when `url` is given, names that address.
// Answers the lower-cased digest the file must have.
Result<std::string> check_update_entry(const nlohmann::json* entry, std::string_view key_b64,
                                       std::string_view app_version, std::string_view url = {});

// The file's SHA-256 in lower-case hex.
Result<std::string> file_sha256_hex(const std::filesystem::path& file);

// The file's digest equals `sha256`.
Status check_update_file(const std::filesystem::path& file, std::string_view sha256);

}  // namespace mirevol
