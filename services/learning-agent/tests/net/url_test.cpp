#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace la {
namespace {

TEST(SourceUrl, ParsesAndPrints) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;
    bool ipv6;
    std::optional<std::uint16_t> port;
    const char* path;
    const char* query;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"HTTP://Node1", "http", "node1", false, std::nullopt, "/", "", "http://node1/"},
      {"  https://node1:443/a?b#c \n", "https", "node1", false, 443, "/a", "b", "https://node1/a?b"},
      {"https://node1:8443/a?b", "https", "node1", false, 8443, "/a", "b", "https://node1:8443/a?b"},
      {"http://node1:80/x", "http", "node1", false, 80, "/x", "", "http://node1/x"},
      {"http://node1:443/x", "http", "node1", false, 443, "/x", "", "http://node1:443/x"},
      {"https://[::1]:8080/x", "https", "::1", true, 8080, "/x", "", "https://[::1]:8080/x"},
      {"https://[::1]", "https", "::1", true, std::nullopt, "/", "", "https://[::1]/"},
      {"https://node1:0/", "https", "node1", false, 0, "/", "", "https://node1:0/"},
      {"https://node1?q=1#f", "https", "node1", false, std::nullopt, "/", "q=1", "https://node1/?q=1"},
      {"https://node1#f?not-a-query", "https", "node1", false, std::nullopt, "/", "", "https://node1/"},
      // Paths are kept as written: no decoding, no dot segments removed.
      {"https://h/p/../q%20r", "https", "h", false, std::nullopt, "/p/../q%20r", "", "https://h/p/../q%20r"},
      {"http://h/a?", "http", "h", false, std::nullopt, "/a", "", "http://h/a"},
      {"http://h/b@c", "http", "h", false, std::nullopt, "/b@c", "", "http://h/b@c"},
  };
  for (const Case& c : cases) {
    auto url = parse_source_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->ipv6, c.ipv6) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->query, c.query) << c.input;
    EXPECT_EQ(url_to_string(*url), c.printed) << c.input;
  }
}

TEST(SourceUrl, RefusesWithTheRuleThatFailed) {
  struct Case {
    const char* input;
    ErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"node1/page", ErrorCode::Usage, "URL 非法：node1/page"},
      {"://node1/", ErrorCode::Usage, "URL 非法：://node1/"},
      {"ht tp://node1/", ErrorCode::Usage, "URL 非法：ht tp://node1/"},
      {"http:/node1", ErrorCode::Usage, "URL 非法：http:/node1"},
      {" ftp://node1/ ", ErrorCode::SourceNotAllowed, "只允许 http/https：ftp://node1/"},
      {"file:///etc/passwd", ErrorCode::SourceNotAllowed, "只允许 http/https：file:///etc/passwd"},
      {"svn+ssh://node1/", ErrorCode::SourceNotAllowed, "只允许 http/https：svn+ssh://node1/"},
      {"https://user:secret@node1/", ErrorCode::SourceNotAllowed, "禁止在 URL 中携带账号密码"},
      {"https://@node1/", ErrorCode::SourceNotAllowed, "禁止在 URL 中携带账号密码"},
      {"https://::1/", ErrorCode::Usage, "URL 非法：https://::1/"},
      {"https://[::1/", ErrorCode::Usage, "URL 非法：https://[::1/"},
      {"https://[::1]x/", ErrorCode::Usage, "URL 非法：https://[::1]x/"},
      {"https://node1:99999/", ErrorCode::Usage, "URL 端口非法：https://node1:99999/"},
      {"https://node1:/", ErrorCode::Usage, "URL 端口非法：https://node1:/"},
      {"https://node1:65536/", ErrorCode::Usage, "URL 端口非法：https://node1:65536/"},
      {"https://node1:008080/", ErrorCode::Usage, "URL 端口非法：https://node1:008080/"},
      {"https://node1:+80/", ErrorCode::Usage, "URL 端口非法：https://node1:+80/"},
      {"https://[::1]:/", ErrorCode::Usage, "URL 端口非法：https://[::1]:/"},
      {"https:///path", ErrorCode::Usage, "URL 缺少主机名：https:///path"},
      {"https://:8080/", ErrorCode::Usage, "URL 缺少主机名：https://:8080/"},
      {"https://[]/", ErrorCode::Usage, "URL 缺少主机名：https://[]/"},
      // Whatever else is wrong, the message names the address without its user information.
      {"ftp://alice:S3CRET@node1/x", ErrorCode::SourceNotAllowed, "只允许 http/https：ftp://node1/x"},
      {"alice:S3CRET@node1/x", ErrorCode::Usage, "URL 非法：node1/x"},
  };
  for (const Case& c : cases) {
    auto url = parse_source_url(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url_to_string(url.value());
    EXPECT_EQ(url.error().code, error_code_text(c.code)) << c.input;
    EXPECT_EQ(url.error().message, c.message) << c.input;
    EXPECT_EQ(url.error().hint, error_hint(url.error().code)) << c.input;
  }
}

// User information is found wherever an authority would stand, with a scheme in any case or
// none; an "@" in the path, query or fragment is no user information.
TEST(SourceUrl, UserInformationAndSchemesAreFound) {
  struct Case {
    const char* text;
    bool user_info;
    bool scheme;
  };
  const std::vector<Case> cases = {
      {"https://alice:S3CRET@example.org/notes", true, true},
      {"HTTPS://ALICE:S3CRET@example.org/notes", true, true},
      {" Ftp://alice@example.org/ ", true, true},
      {"alice:S3CRET@example.org/notes", true, false},
      {"https://@example.org/", true, true},
      {"https://example.org/@alice", false, true},
      {"https://example.org/?to=a@b", false, true},
      {"https://example.org#a@b", false, true},
      {"notes/a@b.md", false, false},
      {"/home/u/x://y@z", true, false},  // no address: a --source of this form stays a path
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_user_info(c.text), c.user_info) << c.text;
    EXPECT_EQ(has_url_scheme(c.text), c.scheme) << c.text;
  }
}

TEST(SourceUrl, AuthorityLeavesOutOnlyTheDefaultPort) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://h:443/", "h"},     {"https://h:80/", "h:80"},         {"http://h:80/", "h"},
      {"http://h/", "h"},          {"https://[fe80::1]:443/", "[fe80::1]"}, {"https://[fe80::1]:8443/", "[fe80::1]:8443"},
  };
  for (auto [input, authority] : cases) {
    auto url = parse_source_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url_authority(*url), authority) << input;
  }
}

TEST(ResolveLink, FollowsEachKindOfLink) {
  struct Case {
    const char* base;
    const char* link;
    const char* resolved;
  };
  const std::vector<Case> cases = {
      {"https://h/a/b/e.html", "../c/./d", "https://h/a/c/d"},
      {"https://h/a/", "../../../x", "https://h/x"},
      {"https://h/a/b", "/p/../q", "https://h/p/../q"},
      {"https://h/a/b", "/p?x=1#frag", "https://h/p?x=1"},
      {"https://h/a/b", "/", "https://h/"},
      {"https://h/a/b?q=1", "", "https://h/a/b?q=1"},
      {"https://h/a/b?q=1", "  ", "https://h/a/b?q=1"},
      {"https://h/a/b?q=1", "#top", "https://h/a/b?q=1"},
      {"https://h/a/b?q=1", "?r=2", "https://h/a/b?r=2"},
      {"https://h/a/b?q=1", "?r=2#top", "https://h/a/b?r=2"},
      {"https://h:8443/a/b", "c", "https://h:8443/a/c"},
      {"https://h/a/b", "c/", "https://h/a/c/"},
      {"https://h/a/b", "c//d", "https://h/a/c/d"},
      {"https://h/a/b", "c?x=http://y#z", "https://h/a/c?x=http://y"},
      {"https://h/a/", "..", "https://h/"},
      // Climbing past the root keeps the root once, not as "//".
      {"https://h/a/", "../", "https://h/"},
      {"https://h/a/", "./", "https://h/a/"},
      {"https://[::1]:8080/a/b", "c", "https://[::1]:8080/a/c"},
      {"https://h/a/b", "//Other:81/x", "https://other:81/x"},
      {"http://h/a/b", "//other/x", "http://other/x"},
      {"https://h/a/b", "HTTP://Other/y", "http://other/y"},
      {"https://h/a/b", "mailto:me@x", "https://h/a/mailto:me@x"},
  };
  for (const Case& c : cases) {
    auto base = parse_source_url(c.base);
    ASSERT_TRUE(base) << c.base;
    auto url = resolve_link(*base, c.link);
    ASSERT_TRUE(url) << c.base << " + " << c.link << ": " << url.error().message;
    EXPECT_EQ(url_to_string(*url), c.resolved) << c.base << " + " << c.link;
  }
}

TEST(ResolveLink, AbsoluteLinksMeetTheParserRules) {
  auto base = parse_source_url("https://h/a/b");
  ASSERT_TRUE(base);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"ftp://node1/", "只允许 http/https：ftp://node1/"},
      {"javascript://x", "只允许 http/https：javascript://x"},
      {"//user@evil/", "禁止在 URL 中携带账号密码"},
      {"https://h:99999/", "URL 端口非法：https://h:99999/"},
  };
  for (auto [link, message] : cases) {
    auto url = resolve_link(*base, link);
    ASSERT_FALSE(url) << link;
    EXPECT_EQ(url.error().message, message) << link;
  }
}

}  // namespace
}  // namespace la
