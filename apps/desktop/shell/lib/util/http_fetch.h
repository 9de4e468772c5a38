// The shell's one road to an HTTP(S) resource: the system's curl, started from an argument vector
// and read without blocking on either pipe, its options a plain request. The page's own fetch
// (the body as base64 text), GitHub's bank search and the update download all take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Every request names the program the same way.
inline constexpr char kFetchUserAgentHeader[] = "User-Agent: Mirevol/1.0";

struct FetchRequest {
  std::string url;
  int max_seconds = 60;  // for the whole transfer
  // An HTTP error status is a failed transfer (curl's --fail); without it an error page is a body.
  bool fail_on_status = true;
  std::vector<std::string> headers = {};  // "Name: value", sent after the user agent
  // A body that grows past this many bytes stops the transfer at once: curl is killed rather than
  // left to download the rest. A larger size the server declares is refused by curl before any
  // byte comes when the body goes to a file.
  uint64_t max_body = kMaxFetchBodyBytes;
  // When set, the body is written into this file (emptied first) as it comes, and the answer is
  // empty.
  std::optional<std::filesystem::path> output_file = {};
};

// The caller's words for the ways a request fails.
struct FetchTexts {
  // curl failed, the status was an error under fail_on_status, or the output file could not be
  // written
  std::string_view failed;
  std::string_view too_large;  // the body passed max_body
  // curl could not be started: this prefix before the system's text, or `failed` when empty.
  std::string_view no_curl_prefix = {};
};

// The scheme (lower case, byte for byte), then the length in bytes.
Status check_fetch_url(std::string_view url);

// curl's arguments, program name first: silent but with errors, redirects followed, [--fail],
// the time bound, our user agent and the request's headers, [for a file, the size bound], no
// URL globbing (brackets and braces are the address), the address last. The body always comes
// through standard output, where the bound is held whether or not the server declares a size.
std::vector<std::string> curl_argv(const FetchRequest& request);

// The body. Blocks until the transfer ends: callers run it off the event loop.
Result<std::string> http_fetch(const FetchRequest& request, const FetchTexts& texts);

// The page's fetch: the address checked, then 60 s, HTTP errors as failures, at most `max_body`.
Result<std::string> http_fetch_b64(std::string_view url, size_t max_body = kMaxFetchBodyBytes);

}  // namespace mirevol
