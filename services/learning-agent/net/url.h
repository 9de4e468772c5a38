// The addresses the agent is willing to request: a strict parser for http and https without
// credentials, a formatter, and a resolver for links found in pages. The HTTPS client parses
// the final address again with its own parser; these rules decide what gets that far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace la {

struct SourceUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // ASCII lower case; an IPv6 literal without its brackets
  bool ipv6 = false;
  std::optional<std::uint16_t> port;  // only when one was written
  std::string path = "/";             // as written, always starting with "/"
  std::string query;                  // without the "?"; fragments are never kept
};

AgentResult<SourceUrl> parse_source_url(std::string_view text);

// The default port of the scheme is left out.
std::string url_to_string(const SourceUrl& url);
std::string url_authority(const SourceUrl& url);

// The text with any user information before the host cut out ("http://u:pw@h/" gives
// "http://h/"), for messages and reports that show an address the learner set.
std::string url_without_userinfo(std::string_view text);

// Whether the text holds user information before its host ("u:pw@" in "https://u:pw@h/"),
// read as an address whether or not it has a scheme: an "@" before the first "/", "?" or "#"
// after the "://". Such an address is refused, never requested nor printed as it stands.
bool has_user_info(std::string_view text);

// Whether the trimmed text starts with a scheme and "://", in any case ("HTTPS://h/").
bool has_url_scheme(std::string_view text);

// SourceNotAllowed "禁止在 URL 中携带账号密码", which names no address.
AgentError user_info_error();

// Whether the host is this machine, as an address the system reads the same way: "localhost",
// a literal in 127.0.0.0/8, ::1 or ::ffff:127.x.x.x. A name that merely starts with "127." is not.
bool is_loopback_host(const SourceUrl& url);

// The address a link found on the page at `base` points to.
AgentResult<SourceUrl> resolve_link(const SourceUrl& base, std::string_view link);

}  // namespace la
