// The client of DeepSeek's search and fetch tools against the scripted fake: its addresses,
// the key it sends, and what every status becomes.
#include "net/tools_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"

namespace la {
namespace {

using namespace test;

constexpr const char* kKey = "sk-tools-5b1e";

TEST(ToolsClient, BaseAddressEndsInOneV1) {
  struct Case {
    const char* base;
    const char* expected;
  } cases[] = {
      {"https://api.deepseek.com", "https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/", "https://api.deepseek.com/v1"},
      {"https://h/v1", "https://h/v1"},
      {"https://h/v1///", "https://h/v1"},
      {"https://h/api/v10", "https://h/api/v10/v1"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools_base(c.base), c.expected) << c.base;
}

// Both refusals come from tools_client_new, before there is a client to post with. A key of blanks
// counts as no key, and a real key is not accepted together with a plain http address on another
// host. The fakes in the other tests are plain http too, but local.
TEST(ToolsClient, ABlankKeyOrAKeyInTheClearSendsNothing) {
  ModelSettings s;
  s.api_key = " \t";
  auto blank = tools_client_new(s, 1000);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "LA007");
  EXPECT_EQ(blank.error().message, "未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取");
  EXPECT_EQ(blank.error().hint, "export DEEPSEEK_API_KEY=...，或加 --mock 使用离线确定性生成");
  s.api_key = kKey;
  s.base_url = "http://tools.example.org";
  auto clear = tools_client_new(s, 1000);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().code, "LA005");
}

TEST(ToolsClient, PostsJsonWithTheKeyAndCountsBytes) {
  const std::string answer = R"({"results":[]})";
  FakeDeepseek fake(fake_script({fake_rule("/v1/tools/search", "", {tool_json(json_parse(answer).value())})}));
  ModelSettings s;
  s.api_key = kKey;
  // The slash at the end is deliberate: the rule answers only /v1/tools/search, so a doubled slash
  // in the joined address would find no rule.
  s.base_url = fake.base_url() + "/";
  s.user_agent = "Agent/test";
  auto client = tools_client_new(s, 5000);
  ASSERT_TRUE(client);
  JsonValue body = JsonValue::object();
  json_set(body, "query", "操作系统");
  auto got = deepseek_tool_post(*client, "/tools/search", body, "");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(json_to_string(*got), answer);
  // Counts the bytes of the answer's body, 14 for {"results":[]}, and not the request's.
  EXPECT_EQ(client->bytes, answer.size());
  EXPECT_EQ(client->retries, 0u);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json_text(requests[0], "method"), "POST");
  EXPECT_EQ(json_text(requests[0], "body"), R"({"query":"操作系统"})");
  EXPECT_EQ(request_header(requests[0], "Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request_header(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(request_header(requests[0], "User-Agent"), "Agent/test");
}

// The same status can mean two things, and the target decides. With a page address, 403 and 404
// are about that page, and the message names it; without one they are failures of the tool service
// itself. The last three rows (429, 408, 503) count as passing trouble and are tried again, while
// the others are reported after a single request.
TEST(ToolsClient, StatusesOnATable) {
  struct Case {
    int status;
    const char* target;
    const char* code;
    const char* message;
    const char* hint;  // empty: the code's table hint
    std::size_t requests;
  } cases[] = {
      {401, "", "LA007", "DeepSeek API Key 无效", "检查 DEEPSEEK_API_KEY 是否正确配置", 1},
      {402, "", "LA007", "DeepSeek 账户余额不足", "请前往 DeepSeek 开放平台充值后重试", 1},
      {403, "https://p/1", "LA005", "目标站点安全策略拒绝抓取：https://p/1", "更换来源，或改用已授权的输入源", 1},
      {403, "", "LA008", "DeepSeek 工具服务请求失败：HTTP 403", "", 1},
      {404, "https://p/2", "LA006", "未能获取可用网页内容：https://p/2", "", 1},
      {404, "", "LA008", "DeepSeek 工具服务请求失败：HTTP 404", "", 1},
      {400, "https://p/3", "LA008", "DeepSeek 工具服务请求失败：HTTP 400", "", 1},
      {429, "", "LA008", "DeepSeek 工具服务暂时不可用：HTTP 429", "稍后重试；若持续失败请检查 DeepSeek 服务状态", 2},
      {408, "", "LA008", "DeepSeek 工具服务暂时不可用：HTTP 408", "稍后重试；若持续失败请检查 DeepSeek 服务状态", 2},
      {503, "https://p/4", "LA008", "DeepSeek 工具服务暂时不可用：HTTP 503", "稍后重试；若持续失败请检查 DeepSeek 服务状态", 2},
  };
  std::vector<JsonValue> rules;
  // Each row gets its own path prefix, /c0, /c1 and so on, so one server can give every row its
  // status.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    rules.push_back(fake_rule("/c" + std::to_string(i) + "/v1/tools/fetch", "", {tool_status(cases[i].status)}));
  FakeDeepseek fake(fake_script(rules));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string label = std::to_string(c.status) + " " + c.target;
    ModelSettings s;
    s.api_key = kKey;
    s.base_url = fake.base_url() + "/c" + std::to_string(i);
    // Counts tries in all, the first included: 2 gives at most two requests. The client's own
    // `retries` counts only the repeats, so a row with two requests expects 1 there.
    s.retries = 2;
    auto client = tools_client_new(s, 5000);
    ASSERT_TRUE(client);
    // The server is shared by all rows and its log keeps growing, so each row looks at the
    // difference.
    const std::size_t before = fake.requests().size();
    auto got = deepseek_tool_post(*client, "/tools/fetch", JsonValue::object(), c.target);
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().code, c.code) << label;
    EXPECT_EQ(got.error().message, c.message) << label;
    EXPECT_EQ(got.error().hint, *c.hint ? std::string(c.hint) : std::string(error_hint(c.code))) << label;
    EXPECT_EQ(fake.requests().size() - before, c.requests) << label;
    EXPECT_EQ(client->retries, c.requests - 1) << label;
    EXPECT_EQ(client->bytes, 0u) << label;
  }
}

TEST(ToolsClient, RefusalDetailsQuoteTheBodyWithoutTheKey) {
  FakeDeepseek fake(fake_script({fake_rule("/v1/tools/search", "", {{418, {}, std::string("echo ") + kKey + " " + std::string(900, 'x')}})}));
  ModelSettings s;
  s.api_key = kKey;
  s.base_url = fake.base_url();
  auto client = tools_client_new(s, 5000);
  ASSERT_TRUE(client);
  auto got = deepseek_tool_post(*client, "/tools/search", JsonValue::object(), "");
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().details);
  EXPECT_EQ(json_to_string(*json_get(*got.error().details, "status")), "418");
  const std::string quoted = json_text(*got.error().details, "body");
  // The key is masked before the text is cut. The masked body is "echo *** " plus 900 letters, 909
  // characters, cut to 800. Cutting first and then replacing the 13-character key with 3 stars
  // would leave 790.
  EXPECT_EQ(utf8_count(quoted), 800u);
  EXPECT_EQ(quoted.find(kKey), std::string::npos);
  EXPECT_EQ(quoted.substr(0, 9), "echo *** ");
}

TEST(ToolsClient, ANonJsonAnswerIsRetriedThenReported) {
  // The first rule has only the HTML answer to give; the second gives it once and then a proper
  // page, so a second try can succeed.
  FakeDeepseek fake(fake_script({fake_rule("/a/v1/tools/fetch", "", {{200, {}, "<html>"}}),
                                 fake_rule("/b/v1/tools/fetch", "", {{200, {}, "<html>"}, tool_json(page_json("t", "正文"))})}));
  ModelSettings s;
  s.api_key = kKey;
  s.base_url = fake.base_url() + "/a";
  // A single try, so the unreadable answer is reported at once. The 6 bytes counted below are the
  // length of one "<html>".
  s.retries = 1;
  auto once = tools_client_new(s, 5000);
  ASSERT_TRUE(once);
  auto failed = deepseek_tool_post(*once, "/tools/fetch", JsonValue::object(), "https://p/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "LA008");
  EXPECT_EQ(failed.error().message.rfind("DeepSeek 工具服务返回非 JSON：", 0), 0u) << failed.error().message;
  EXPECT_EQ(failed.error().hint, error_hint("LA008"));
  EXPECT_EQ(once->bytes, 6u) << "a 2xx body counts even when it does not parse";

  s.base_url = fake.base_url() + "/b";
  s.retries = 2;
  auto twice = tools_client_new(s, 5000);
  ASSERT_TRUE(twice);
  auto page = deepseek_tool_post(*twice, "/tools/fetch", JsonValue::object(), "https://p/");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(json_text(*page, "content"), "正文");
  // Success does not reset the count: the one repeat that was needed stays visible to the caller.
  EXPECT_EQ(twice->retries, 1u);
}

}  // namespace
}  // namespace la
