/*
 * Reads environment variables through read_env, hands numbers to parse_u64 and returns texts as
 * they stand, with the caller's default for what is absent or blank.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/utf8.h"
#include "base/util.h"

namespace la {

std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

bool env_value(std::string_view text) { return !trim(text).empty(); }

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161, a final 5 gives
    // UINT64_MAX and a final 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
  auto v = read_env(name);
  if (!v) return fallback;
  auto n = parse_u64(trim(*v));
  return n && *n != 0 ? *n : fallback;
}

std::uint64_t env_millis(const char* name, std::uint64_t fallback) { return env_u64(name, fallback); }

std::string env_string(const char* name, std::string_view fallback) {
  auto v = read_env(name);
  if (!v || trim(*v).empty()) return std::string(fallback);
  // Surrounding spaces are kept; trim only decides blankness.
  return *v;
}

}  // namespace la
