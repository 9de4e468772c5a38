/*
 * Parses http and https addresses, writes them back as text, resolves links against a base page,
 * and tests hosts and raw text for loopback and user information. Text is trimmed, split at "://",
 * cut into authority and remainder, and gathered in a SourceUrl. Links that carry their own host
 * go back through the parser, so they meet the same refusals as a typed address; the others change
 * only path and query on a copy of the base. Error texts are built from a form with user
 * information already cut out.
 */
#include "net/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <vector>

#include "base/util.h"

namespace la {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The scheme before the first "://", when the text has one made of scheme characters.
std::optional<std::string_view> scheme_of(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  for (char c : scheme)
    if (!is_scheme_char(c)) return std::nullopt;
  return scheme;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 5 digits, at most 65535; 0 is a port like any other here.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits reach at most 99999, so the sum below cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Path and query of what follows the authority; the fragment is dropped.
void split_remainder(std::string_view rest, SourceUrl& url) {
  // The fragment goes first, so a "?" inside it does not start a query: "/a#b?c" gives path "/a"
  // and no query.
  rest = rest.substr(0, rest.find('#'));
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  url.query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
  url.path = path.empty() ? std::string("/") : std::string(path);
}

AgentError url_error(std::string_view tmpl_head, std::string_view text) {
  return error_coded(ErrorCode::Usage, std::string(tmpl_head) + std::string(text));
}

// Drops empty and "." segments and lets ".." take back the last kept one.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound includes path.size() so that an empty path or a trailing "/" ends in one last empty
  // segment, which is dropped; start then passes the end and stops the loop.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "..") {
      // At the root there is nothing to take back, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // A directory stays a directory, but the root is written once.
  if (!kept.empty() && !path.empty() && path.back() == '/') out += '/';
  return out;
}

}  // namespace

AgentResult<SourceUrl> parse_source_url(std::string_view input) {
  const std::string_view text = trim(input);
  // Messages name the address without its user information, whatever else is wrong with it.
  const std::string shown = url_without_userinfo(text);
  auto scheme = scheme_of(text);
  if (!scheme) return fail(url_error("URL 非法：", shown));

  SourceUrl url;
  url.scheme = ascii_lower(*scheme);
  if (url.scheme != "http" && url.scheme != "https")
    return fail(error_coded(ErrorCode::SourceNotAllowed, "只允许 http/https：" + shown));

  std::string_view rest = text.substr(scheme->size() + 3);
  const auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view remainder = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  // Refused before the port is split off, otherwise "u:pw@h" would be reported as a bad port.
  if (authority.find('@') != std::string_view::npos) return fail(user_info_error());

  std::optional<std::string_view> port_text;
  // Colons inside the brackets belong to the address, so only what follows "]" can be a port:
  // "[::1]:8080" gives host "::1" and port text "8080".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(url_error("URL 非法：", shown));
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(url_error("URL 非法：", shown));
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      // A second colon means an IPv6 address without brackets or a malformed port, and both are
      // refused.
      if (host.find(':') != std::string_view::npos) return fail(url_error("URL 非法：", shown));
      port_text = authority.substr(colon + 1);
    }
    url.host = ascii_lower(host);
  }
  if (port_text) {
    url.port = parse_port(*port_text);
    if (!url.port) return fail(url_error("URL 端口非法：", shown));
  }
  if (url.host.empty()) return fail(url_error("URL 缺少主机名：", shown));

  split_remainder(remainder, url);
  return url;
}

std::string url_authority(const SourceUrl& url) {
  std::string out = url.ipv6 ? "[" + url.host + "]" : url.host;
  const std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  if (url.port && *url.port != default_port) out += ":" + std::to_string(*url.port);
  return out;
}

std::string url_to_string(const SourceUrl& url) {
  std::string out = url.scheme + "://" + url_authority(url) + url.path;
  if (!url.query.empty()) out += "?" + url.query;
  return out;
}

AgentResult<SourceUrl> resolve_link(const SourceUrl& base, std::string_view input) {
  const std::string_view link = trim(input);
  if (link.empty() || link.front() == '#') return base;
  if (link.substr(0, 2) == "//") return parse_source_url(base.scheme + ":" + std::string(link));
  if (scheme_of(link)) return parse_source_url(link);

  SourceUrl out = base;
  if (link.front() == '?') {
    // For "?p=2#top" the "#" is at 4, so three characters are kept: "p=2". Without a "#" the count
    // is huge and substr stops at the end.
    out.query = std::string(link.substr(1, link.find('#') - 1));
  } else if (link.front() == '/') {
    split_remainder(link, out);
  } else {
    auto slash = base.path.rfind('/');
    std::string joined = slash == std::string::npos ? "/" : base.path.substr(0, slash + 1);
    joined += link;
    // Splitting comes before the dot segments are removed, so dots in the query stay untouched.
    // From "/a/b.html", "../c?x=1" is joined as "/a/../c?x=1" and ends as path "/c" with query
    // "x=1".
    split_remainder(joined, out);
    out.path = remove_dot_segments(out.path);
  }
  return out;
}

namespace {

// Where the user information of the address would stand: from after "://" (or the start)
// up to the first "/", "?" or "#".
std::pair<std::size_t, std::size_t> authority_span(std::string_view text) {
  const auto sep = text.find("://");
  const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  return {start, end};
}

}  // namespace

std::string url_without_userinfo(std::string_view text) {
  const auto [start, end] = authority_span(text);
  const auto at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

bool has_user_info(std::string_view text) {
  const auto [start, end] = authority_span(text);
  return text.substr(start, end - start).find('@') != std::string_view::npos;
}

bool has_url_scheme(std::string_view text) { return scheme_of(trim(text)).has_value(); }

AgentError user_info_error() { return error_coded(ErrorCode::SourceNotAllowed, "禁止在 URL 中携带账号密码"); }

bool is_loopback_host(const SourceUrl& url) {
  if (url.ipv6) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, url.host.c_str(), &a) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  if (url.host == "localhost") return true;
  // Only the dotted-quad form: "127.1" or "0x7f.1" would be read differently by other parsers.
  in_addr a{};
  return ::inet_pton(AF_INET, url.host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace la
