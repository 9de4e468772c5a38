/*
 * Makes random hex tokens and picks them back out of a path. Both functions agree on one form, two
 * lower-case digits for each of kTokenBytes bytes.
 */
#include "util/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace mirevol {

std::string random_token() {
  unsigned char raw[kTokenBytes];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so each round fills what remains.
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the kernel's randomness there is no safe token; this cannot happen on Linux 3.17+.
    if (n < 0) std::abort();
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    // High half first: byte 0xA7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string_view token_after(std::string_view path, std::string_view route) {
  if (!path.starts_with(route)) return {};
  const std::string_view token = path.substr(route.size());
  // The length must match exactly, so a trailing slash or query is refused. The answer is a view
  // into `path` and lives no longer than its text.
  if (token.size() != 2 * kTokenBytes) return {};
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return token;
}

}  // namespace mirevol
