// One web resource over HTTP(S) through the system's curl, its body as base64 text: the road the
// page takes when its own fetch is refused inside the shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mirevol {

inline constexpr size_t kMaxFetchUrlBytes = 2048;
inline constexpr size_t kMaxFetchBodyBytes = size_t(256) << 20;  // 268,435,456: exactly this passes

inline constexpr char kFetchSchemeText[] = "只支持 http(s) 地址";
inline constexpr char kFetchUrlTooLongText[] = "地址过长";
inline constexpr char kFetchNoCurlPrefix[] = "网络请求失败：";
inline constexpr char kFetchFailedText[] = "网络请求失败，请检查网络或题库地址";
inline constexpr char kFetchTooLargeText[] = "题库文件过大";

// The scheme (lower case, byte for byte), then the length in bytes.
Status check_fetch_url(std::string_view url);

// curl's arguments, program name first: silent but with errors, redirects followed, HTTP errors
// as failures, 60 s for the whole transfer, our user agent, no URL globbing, the address last.
std::vector<std::string> curl_fetch_argv(std::string_view url);

// Blocks until the transfer ends. A body that grows past `max_body` bytes stops the transfer at
// once: curl is killed rather than left to download the rest.
Result<std::string> http_fetch_b64(std::string_view url, size_t max_body = kMaxFetchBodyBytes);

}  // namespace mirevol
