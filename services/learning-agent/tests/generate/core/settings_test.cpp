/*
 * Checks how settings are read from environment variables and how the JSON for source
 * authentication is parsed. Each case sets a variable through a scoped guard and then calls
 * load_settings again, so the result reflects the value of that moment. Unusable values mostly
 * fall back to a default instead of failing. The rules differ by setting, above all in whether
 * zero is allowed and whether surrounding blanks are kept.
 */
#include "generate/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.h"

namespace la {
namespace {

using test::ScopedEnv;

TEST(Settings, NumberRule) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // The default of 8 stands for anything that is not a positive whole number within 64 bits.
  // Blanks around the digits and a leading plus are accepted. 18446744073709551615 is the largest
  // value that fits, while the longer row of nines overflows and gives 8.
  const std::vector<Case> cases = {
      {nullptr, 8}, {"", 8},      {"  ", 8},   {"12", 12},   {" 12 ", 12}, {"+5", 5},
      {"-1", 8},    {"+", 8},     {"-", 8},    {"0", 8},     {"1e3", 8},   {"12a", 8},
      {"99999999999999999999", 8}, {"18446744073709551615", 18446744073709551615ull},
      {"\xff", 8},
  };
  for (const auto& c : cases) {
    ScopedEnv env("LA_MAX_PAGES", c.value);
    EXPECT_EQ(load_settings().max_pages, c.expected) << (c.value ? c.value : "(unset)");
  }
  // The same rule holds for these variables, each with its own default: 0 gives 240000, the
  // overflow gives 10, and +5 is read as 5.
  ScopedEnv timeout("DEEPSEEK_TIMEOUT_MS", "0");
  ScopedEnv concurrency("MIREVOL_LLM_CONCURRENCY", "99999999999999999999");
  ScopedEnv retries("DEEPSEEK_RETRIES", "+5");
  AgentSettings s = load_settings();
  EXPECT_EQ(s.timeout_ms, 240000u);
  EXPECT_EQ(s.concurrency, 10u);
  EXPECT_EQ(s.retries, 5u);
}

TEST(Settings, DepthFlagAndTextRules) {
  // Unlike the page limit, a depth of 0 is a real value and is kept. Only text that is no number,
  // or an unset variable, gives 1.
  for (auto [value, expected] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"0", 0}, {"7", 7}, {"x", 1}, {nullptr, 1}, {" 2 ", 2}}) {
    ScopedEnv env("LA_MAX_DEPTH", value);
    EXPECT_EQ(load_settings().max_depth, expected) << (value ? value : "(unset)");
  }
  // Only the exact text 0 turns the flag off. The word false, or a 0 after a blank, leaves it on.
  for (auto [value, expected] : std::vector<std::pair<const char*, bool>>{
           {"0", false}, {"false", true}, {" 0", true}, {nullptr, true}, {"", true}}) {
    ScopedEnv env("LA_SAME_HOST_ONLY", value);
    EXPECT_EQ(load_settings().same_host_only, expected) << (value ? value : "(unset)");
  }
  {
    ScopedEnv blank("DEEPSEEK_MODEL", "   ");
    EXPECT_EQ(load_settings().model, "deepseek-chat");
  }
  {
    // Blanks decide only whether the value counts as set. A value with other characters is kept
    // with its padding.
    ScopedEnv padded("DEEPSEEK_MODEL", " m1 ");
    EXPECT_EQ(load_settings().model, " m1 ");
  }
  // A user agent that could not stand in a header line is invalid; a tab can.
  for (auto [value, expected] : std::vector<std::pair<const char*, const char*>>{
           {"Agent/1\r\nX-Injected: yes", kDefaultCrawlerId}, {"Agent/1\n", kDefaultCrawlerId},
           {"Agent/1\x1b", kDefaultCrawlerId}, {"Agent/1\tx", "Agent/1\tx"}, {" Agent/1 ", " Agent/1 "}}) {
    // Carriage return, line feed and escape each make the whole value fall back to the default.
    // Nothing is cut out of it.
    ScopedEnv agent("LA_USER_AGENT", value);
    EXPECT_EQ(load_settings().user_agent, expected) << value;
  }
  {
    ScopedEnv key("DEEPSEEK_API_KEY", "  sk  ");
    EXPECT_EQ(load_settings().api_key, "  sk  ");  // the key is taken raw
  }
  ScopedEnv no_key("DEEPSEEK_API_KEY", nullptr);
  AgentSettings defaults = load_settings();
  EXPECT_EQ(defaults.api_key, "");
  EXPECT_EQ(defaults.base_url, "https://api.deepseek.com");
  EXPECT_EQ(defaults.out_dir, "work");
  EXPECT_EQ(defaults.min_app_version, "1.0.0");
  EXPECT_EQ(defaults.user_agent.rfind("MirevolAgent/1.0.0 (+https://", 0), 0u);
  // The argument is the value itself, not a variable's name: blank text counts as unset.
  EXPECT_FALSE(env_value(" \t"));
  EXPECT_TRUE(env_value(" k "));
}

TEST(Settings, SourceAuthTable) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    const char* kind;
  };
  // The kind is matched without regard to case and stored in lower case. A basic login may lack
  // its password but not its user name, and a header name may hold neither a blank nor an
  // underscore.
  const std::vector<Case> cases = {
      {"bearer with capital kind", R"({"type":"Bearer","token":" t "})", true, "bearer"},
      {"bearer with blank token", R"({"type":"bearer","token":"  "})", false, ""},
      {"basic without password", R"({"type":"basic","username":"u"})", true, "basic"},
      {"basic without username", R"({"type":"basic","password":"p"})", false, ""},
      {"cookie", R"({"type":"cookie","cookie":"a=b"})", true, "cookie"},
      {"header", R"({"type":"header","header":"X-Api-Key","value":"v"})", true, "header"},
      {"header name with blank", R"({"type":"header","header":"X Key","value":"v"})", false, ""},
      {"header name with underscore", R"({"type":"header","header":"X_Key","value":"v"})", false, ""},
      {"unknown kind", R"({"type":"digest","token":"t"})", false, ""},
      {"not JSON", "{type", false, ""},
      {"blank", "   ", false, ""},
  };
  for (const auto& c : cases) {
    auto a = parse_source_auth(c.text);
    EXPECT_EQ(a.has_value(), c.valid) << c.name;
    if (a) {
      EXPECT_EQ(a->kind, c.kind) << c.name;
    }
  }
  auto bearer = parse_source_auth(R"({"type":"bearer","token":" t "})");
  EXPECT_EQ(bearer->token, "t");
  // The user name is trimmed but the password is not, since blanks can be part of a password.
  auto basic = parse_source_auth(R"({"type":"basic","username":" u ","password":" p "})");
  EXPECT_EQ(basic->username, "u");
  EXPECT_EQ(basic->password, " p ");
}

TEST(Settings, SourceAuthHostsAreReducedToLowerCaseNames) {
  // The first entry loses its blanks, scheme, login, port, path, query and fragment, and becomes
  // docs.example.com. The blank entry and the number are skipped without making the whole setting
  // invalid.
  auto a = parse_source_auth(
      R"({"type":"cookie","cookie":"c","hosts":[" HTTPS://user:pw@Docs.Example.COM:8443/path?q#f ","http://a.b/","  ",42,"plain.host"]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hosts, (std::vector<std::string>{"docs.example.com", "a.b", "plain.host"}));
  // A hosts member of the wrong type counts as an empty list, and the token is still accepted.
  ScopedEnv env("LA_SOURCE_AUTH", R"({"type":"bearer","token":"x","hosts":"not-an-array"})");
  auto loaded = load_settings().source_auth;
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->hosts.empty());
}

}  // namespace
}  // namespace la
