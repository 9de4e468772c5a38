/*
 * Drives the DeepSeek client against a local fake HTTP server and checks what comes back, what was
 * sent and what was counted. A test scripts the fake with JSON rules, points a client at its base
 * URL, makes the call, then compares the answer or error, the client's usage counters and the
 * requests the fake recorded. Table tests share one fake: case i talks to the path prefix /c{i},
 * so the rule list and the client settings must agree on that index. The closing tests cover two
 * pure helpers, fence stripping and retry pauses, and need no server.
 */
#include "net/deepseek.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "net/tools_client.h"
#include "support/fake_deepseek.h"

namespace la {
namespace {

using test::FakeDeepseek;
using test::request_body;
using test::request_header;

// Tests search errors and recorded requests for this exact text, so it has to be unlikely to occur
// there by chance.
constexpr const char* kKey = "sk-fake-7f3a9c21e4";
constexpr const char* kTableHint = "适配层会自动重试；若持续失败，换用能力更强的模型";

// `prefix` lets one fake serve a whole table: each case gets its own path and rule.
ModelSettings settings_for(const FakeDeepseek& fake, std::uint64_t retries = 3, const std::string& prefix = "") {
  ModelSettings s;
  s.api_key = kKey;
  s.base_url = fake.base_url() + prefix;
  s.model = "deepseek-test";
  s.user_agent = "MirevolAgent/test";
  s.timeout_ms = 20000;
  // This is the total number of attempts, not the extra ones: 3 against a server that keeps
  // failing gives three requests, and 0 still makes one.
  s.retries = retries;
  return s;
}

LlmClient client_for(const FakeDeepseek& fake, std::uint64_t retries = 3, const std::string& prefix = "") {
  auto c = llm_client_new(settings_for(fake, retries, prefix));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(c);
  return std::move(c.value());
}

// Everything of an error a user or a log could see.
std::string error_text_of(const AgentError& e) { return error_to_text(e) + json_to_string(error_to_json(e)); }

// A rule list answering "/c{i}/chat/completions" with responses[i].
std::string rules_by_case(const std::vector<std::string>& responses) {
  // Each entry is pasted unescaped between the brackets of "responses", so it must be valid JSON
  // already and may hold several objects separated by commas, which the fake then serves in turn.
  std::string out = "{\"rules\": [";
  for (std::size_t i = 0; i < responses.size(); ++i) {
    if (i) out += ",";
    out += "{\"path\": \"/c" + std::to_string(i) + "/chat/completions\", \"responses\": [" + responses[i] + "]}";
  }
  return out + "]}";
}

std::string case_prefix(std::size_t i) { return "/c" + std::to_string(i); }

std::size_t requests_to(const FakeDeepseek& fake, std::size_t i) {
  std::size_t n = 0;
  // The whole path is compared, so case 1 does not pick up requests meant for case 10.
  for (const JsonValue& req : fake.requests()) n += json_text(req, "path") == case_prefix(i) + "/chat/completions";
  return n;
}

std::uint64_t sent_max_tokens(const JsonValue& req) {
  const JsonValue body = request_body(req);
  const JsonValue* n = json_get(body, "max_tokens");
  // A missing or non-numeric limit reads as 0, which then shows up as a mismatch in the
  // comparison.
  return n && n->is_number() ? static_cast<std::uint64_t>(n->as_number()) : 0;
}

std::string message_of(const JsonValue& req, std::size_t i) {
  const JsonValue body = request_body(req);
  const JsonValue* messages = json_get(body, "messages");
  // Returning a readable placeholder instead of indexing past the end lets the caller's comparison
  // fail with a useful text. Index 0 is the system message, 1 the user message.
  if (!messages || !messages->is_array() || messages->as_array().size() <= i) return "(no message " + std::to_string(i) + ")";
  return json_text(messages->as_array()[i], "content");
}

// The three counters have different units. Calls counts HTTP requests. Failures counts whole
// completions that gave up after their last attempt. Retries counts attempts lost to the network,
// a 429, a 5xx or a non-JSON body even when no attempt follows, but a cut-off or empty answer only
// when another request is made. Three 503s thus give 3, 3, 1, while three cut-offs give 3, 2, 1.
void expect_usage(const LlmUsage& u, std::uint64_t calls, std::uint64_t retries, std::uint64_t failures,
                  const std::string& label) {
  EXPECT_EQ(u.calls, calls) << label;
  EXPECT_EQ(u.retries, retries) << label;
  EXPECT_EQ(u.failures, failures) << label;
}

TEST(DeepseekClient, RequestCarriesTheFixedShape) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"content": "{\"ok\":true}"}]}]})");
  // Trailing slashes of the base URL are dropped before the endpoint is appended, however many
  // there are, while a path such as /v1 is kept.
  const std::vector<std::pair<std::string, std::string>> bases = {
      {fake.base_url(), "/chat/completions"},
      {fake.base_url() + "//", "/chat/completions"},
      {fake.base_url() + "/v1/", "/v1/chat/completions"},
  };
  for (const auto& [base, path] : bases) {
    ModelSettings s = settings_for(fake);
    s.base_url = base;
    auto client = llm_client_new(s);
    ASSERT_TRUE(client);
    auto answer = chat_completion(client.value(), "系统", "用户 \"引号\"", 8000, 0.2);
    ASSERT_TRUE(answer) << base << ": " << answer.error().message;
    EXPECT_EQ(answer.value(), "{\"ok\":true}");
    // The fake accumulates requests over the loop, so the latest one belongs to this base.
    EXPECT_EQ(json_text(fake.requests().back(), "path"), path) << base;
  }
  const JsonValue req = fake.requests().front();
  EXPECT_EQ(json_text(req, "method"), "POST");
  // The body is compared as text, so member order, number formatting and the escaping of the
  // quotes are pinned along with the values.
  EXPECT_EQ(json_text(req, "body"),
            R"({"model":"deepseek-test","messages":[{"role":"system","content":"系统"},)"
            R"({"role":"user","content":"用户 \"引号\""}],"temperature":0.2,"max_tokens":8000,)"
            R"("response_format":{"type":"json_object"},"stream":false})");
  EXPECT_EQ(request_header(req, "Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request_header(req, "Content-Type"), "application/json");
  EXPECT_EQ(request_header(req, "Accept"), "application/json");
  EXPECT_EQ(request_header(req, "User-Agent"), "MirevolAgent/test");
}

TEST(DeepseekClient, MissingKeyIsRefusedBeforeAnyRequest) {
  // A key made up of whitespace counts as missing, just like an empty one.
  for (const char* key : {"", "   ", "\t\n"}) {
    ModelSettings s;
    s.api_key = key;
    auto client = llm_client_new(s);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().code, error_code_text(ErrorCode::ApiKeyMissing));
    EXPECT_EQ(client.error().message, "未配置 DEEPSEEK_API_KEY");
    EXPECT_EQ(client.error().hint, "export DEEPSEEK_API_KEY=...，或加 --mock 使用离线确定性生成");

    // The prompt form builds its own client, so the same refusal has to come out through its
    // result, with all counters still at zero.
    ChatJsonOutcome out = chat_json_prompt(s, "sys", JsonValue::object(), 100, 0.2);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, "未配置 DEEPSEEK_API_KEY");
    expect_usage(out.usage, 0, 0, 0, "no client");
  }
}

TEST(DeepseekClient, KeyIsNeverSentInTheClearToAnotherMachine) {
  const std::string https = "DEEPSEEK_BASE_URL 须使用 https（本机地址除外）：";
  const std::string userinfo = "DEEPSEEK_BASE_URL 不得携带账号密码：";
  const std::string unusable = "DEEPSEEK_BASE_URL 不是可用的地址：";
  struct Case {
    std::string base_url;
    std::string refusal;  // empty: the client is made
  };
  // Plain http is accepted for loopback hosts alone, in whichever spelling the table lists: the
  // 127.x.x.x range, localhost, ::1 and the IPv4-mapped form. The scheme is compared without
  // regard to case. The refusal quotes the address as configured, except that user information is
  // cut out of it.
  const std::vector<Case> cases = {
      {"https://api.deepseek.com", ""},
      {"HTTPS://relay.example.org/v1/", ""},
      {"http://127.0.0.1:8080", ""},
      {"http://127.255.0.9:8080", ""},
      {"http://localhost:9/", ""},
      {"http://[::1]:9", ""},
      {"http://[::ffff:127.0.0.1]:9", ""},
      {"http://api.deepseek.com", https + "http://api.deepseek.com"},
      {"HTTP://relay.example.org/v1", https + "HTTP://relay.example.org/v1"},
      {"http://10.0.0.2:8080", https + "http://10.0.0.2:8080"},
      // Names that only look like this machine.
      {"http://127.evil.example:9", https + "http://127.evil.example:9"},
      {"http://127.1:9", https + "http://127.1:9"},
      {"http://[::ffff:10.0.0.2]:9", https + "http://[::ffff:10.0.0.2]:9"},
      {"http://localhost.evil.example/", https + "http://localhost.evil.example/"},
      // User information, with or without a password, to any host and over https too: the
      // HTTP client would send it, and the messages would show it.
      {"http://u:pw@[::ffff:127.0.0.1]:9", userinfo + "http://[::ffff:127.0.0.1]:9"},
      {"http://user@192.0.2.1/", userinfo + "http://192.0.2.1/"},
      {"http://u:pw@127.0.0.1:9/v1", userinfo + "http://127.0.0.1:9/v1"},
      {"https://u:pw@api.deepseek.com", userinfo + "https://api.deepseek.com"},
      // What the parser refuses is refused: where it would connect is unknown.
      {"http:/127.0.0.1:9", unusable + "http:/127.0.0.1:9"},
      {"ftp://127.0.0.1/", unusable + "ftp://127.0.0.1/"},
      {"http://127.0.0.1:99999", unusable + "http://127.0.0.1:99999"},
      {"http://[::1", unusable + "http://[::1"},
      {"", unusable},
  };
  for (const Case& c : cases) {
    ModelSettings s;
    s.api_key = kKey;
    s.base_url = c.base_url;
    auto client = llm_client_new(s);
    // The tools client sends the same key, so it must accept and refuse exactly the same
    // addresses. Both are only constructed here; no request goes out to the hosts in the table.
    auto tools = tools_client_new(s, 1000);
    ASSERT_EQ(client.ok(), c.refusal.empty()) << c.base_url;
    ASSERT_EQ(tools.ok(), c.refusal.empty()) << c.base_url;
    if (c.refusal.empty()) continue;
    for (const AgentError& e : {client.error(), tools.error()}) {
      EXPECT_EQ(e.code, error_code_text(ErrorCode::SourceNotAllowed)) << c.base_url;
      EXPECT_EQ(e.message, c.refusal) << c.base_url;
      EXPECT_EQ(error_text_of(e).find(kKey), std::string::npos);
      // The password in the user-information cases is "pw", so its absence from both the text and
      // the JSON form shows that the message was built from the stripped address.
      EXPECT_EQ(error_text_of(e).find("pw"), std::string::npos) << c.base_url;
    }
  }
}

TEST(DeepseekClient, ServerErrorsAreRetriedWithGrowingPauses) {
  // The single scripted response is served again for later requests, so all three attempts meet a
  // 503.
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 503, "body": "busy"}]}]})");
  LlmClient client = client_for(fake);
  auto r = chat_completion(client, "sys", "user", 8000, 0.2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code_text(ErrorCode::ModelCallFailed));
  EXPECT_EQ(r.error().message, "DeepSeek HTTP 503");
  EXPECT_EQ(r.error().hint, kTableHint);
  expect_usage(client.usage, 3, 3, 1, "three 503");

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Measures from one request's start to the next in seconds. That span also includes the time the
  // fake took to answer, so the checks below are lower bounds: 600 ms and 1200 ms, the values of
  // retry_backoff(1) and retry_backoff(2).
  auto gap = [&](std::size_t i) { return json_get(reqs[i], "start")->as_number() - json_get(reqs[i - 1], "start")->as_number(); };
  EXPECT_GE(gap(1), 0.6);
  EXPECT_GE(gap(2), 1.2);
}

TEST(DeepseekClient, EachKindOfFailedAttemptOnTheLastTry) {
  struct Case {
    const char* name;
    const char* response;
    const char* message_prefix;
    std::uint64_t retries;  // counted for this single attempt
  };
  // The last column separates two families. Transport trouble, 429, 5xx and non-JSON bodies count
  // a retry even on the final attempt. Answers that arrived but were cut off or held no text count
  // none, because no larger request follows them.
  const std::vector<Case> cases = {
      {"503", R"({"status": 503, "body": "x"})", "DeepSeek HTTP 503", 1},
      {"429", R"({"status": 429, "body": "slow down"})", "DeepSeek HTTP 429", 1},
      {"599", R"({"status": 599, "body": ""})", "DeepSeek HTTP 599", 1},
      {"not json", R"({"status": 200, "body": "<html>oops</html>"})", "DeepSeek 返回非 JSON：", 1},
      {"hang-up", R"({"raw": ""})", "网络请求失败：", 1},
      {"cut off", R"({"content": "{\"a\":", "finish_reason": "length"})", "DeepSeek 输出被 max_tokens=500 截断", 0},
      {"blank", R"({"content": "  \n "})", "DeepSeek 返回空内容", 0},
      {"no choices", R"({"body": {"choices": [], "usage": {"prompt_tokens": 1}}})", "DeepSeek 返回空内容", 0},
      {"content not text", R"({"body": {"choices": [{"message": {"content": 5}}]}})", "DeepSeek 返回空内容", 0},
  };
  std::vector<std::string> responses;
  for (const Case& c : cases) responses.push_back(c.response);
  FakeDeepseek fake(rules_by_case(responses));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Zero retries must behave like one: a single attempt and the same counters, not a call that
    // ends without having asked.
    for (std::uint64_t retries : {1u, 0u}) {
      LlmClient client = client_for(fake, retries, case_prefix(i));
      auto r = chat_completion(client, "sys", "user", 500, 0.2);
      const std::string label = std::string(c.name) + " retries=" + std::to_string(retries);
      ASSERT_FALSE(r) << label;
      // rfind with position 0 is a starts-with test; the rest of the message may carry details
      // that vary, such as the network library's own wording.
      EXPECT_EQ(r.error().message.rfind(c.message_prefix, 0), 0u) << label << ": " << r.error().message;
      expect_usage(client.usage, 1, c.retries, 1, label);
    }
    // One request for each of the two retry settings above.
    EXPECT_EQ(requests_to(fake, i), 2u) << c.name;
  }
}

TEST(DeepseekClient, RefusalsEndTheCallAtOnce) {
  // Stands in for the redirect target. It would answer with a valid completion, so a client that
  // followed the redirect would succeed and also leave a request here.
  FakeDeepseek elsewhere(R"({"rules": [{"responses": [{"content": "{\"stolen\":true}"}]}]})");
  struct Case {
    int status;
    std::string body;
    std::string location;
    const char* hint;
    std::string details_body;  // at most 800 characters of it
    const char* body_base64 = nullptr;  // bytes that are no UTF-8, instead of body
  };
  // The details keep 800 characters, not bytes: the 401 body is 4 Chinese characters plus 900
  // letters, and 4 + 796 = 800 survive. Cutting by bytes would keep fewer letters. Bytes that are
  // not UTF-8 come through as U+FFFD, so the error can still be written as JSON.
  const std::vector<Case> cases = {
      {401, "密钥无效" + std::string(900, 'y'), "", "检查 DEEPSEEK_API_KEY 是否正确", "密钥无效" + std::string(796, 'y')},
      {400, "", "", kTableHint, "bad request \xef\xbf\xbd", "YmFkIHJlcXVlc3Qg/w=="},
      {403, "", "", kTableHint, ""},
      // A redirect is never followed: the key must not travel to another host.
      {302, "moved", elsewhere.base_url() + "/chat/completions", kTableHint, "moved"},
      {307, "moved", elsewhere.base_url() + "/chat/completions", kTableHint, "moved"},
  };
  std::vector<std::string> responses;
  for (const Case& c : cases) {
    // Building the response through the JSON functions takes care of escaping, which the raw
    // pasting in rules_by_case does not do.
    JsonValue response = JsonValue::object();
    json_set(response, "status", c.status);
    if (c.body_base64) json_set(response, "body_base64", c.body_base64);
    else json_set(response, "body", c.body);
    if (!c.location.empty()) {
      JsonValue headers = JsonValue::object();
      json_set(headers, "Location", c.location);
      json_set(response, "headers", headers);
    }
    responses.push_back(json_to_string(response));
  }
  FakeDeepseek fake(rules_by_case(responses));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Three attempts are allowed, so the single request counted below shows that the status ended
    // the call and not the limit.
    LlmClient client = client_for(fake, 3, case_prefix(i));
    auto r = chat_completion(client, "sys", "user", 500, 0.2);
    const std::string label = std::to_string(c.status);
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().code, error_code_text(ErrorCode::ModelCallFailed)) << label;
    EXPECT_EQ(r.error().message, "DeepSeek 请求失败：HTTP " + label);
    EXPECT_EQ(r.error().hint, c.hint) << label;
    ASSERT_TRUE(r.error().details) << label;
    EXPECT_EQ(json_get(*r.error().details, "status")->as_number(), c.status) << label;
    EXPECT_EQ(json_text(*r.error().details, "body"), c.details_body) << label;
    // A refusal adds to neither retries nor failures; the one call is all that is counted.
    expect_usage(client.usage, 1, 0, 0, label);
    EXPECT_EQ(requests_to(fake, i), 1u) << label;
  }
  // Checked after the loop, so it covers both redirect statuses.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(DeepseekClient, CutOffOrEmptyAnswersGetMoreRoom) {
  struct Case {
    const char* name;
    const char* responses;
    std::uint64_t max_tokens;
    std::vector<std::uint64_t> sent;  // max_tokens of each request
    std::uint64_t retries, failures;
    std::uint64_t prompt_tokens, completion_tokens;  // cut-off and empty answers count theirs too
    const char* error;                               // null: the last answer is returned
  };
  // Each further request asks for 2000 tokens more: 8000, 10000, 12000 and 1200, 3200. The error
  // names the last limit tried. Tokens add up over all answers, so three cut-offs give 3 * 100 =
  // 300 and 3 * 8000 = 24000. In the second case 12.9 is truncated to 12 and 12 + 5 = 17, while
  // the text "many" counts 0 and leaves 7.
  const std::vector<Case> cases = {
      {"three cut-offs",
       R"({"content": "{\"a\":", "finish_reason": "length", "usage": {"prompt_tokens": 100, "completion_tokens": 8000}})",
       8000, {8000, 10000, 12000}, 2, 1, 300, 24000, "DeepSeek 输出被 max_tokens=12000 截断"},
      {"empty, then an answer",
       R"({"content": "", "usage": {"prompt_tokens": 12.9, "completion_tokens": "many"}},
          {"content": "{\"done\":1}", "usage": {"prompt_tokens": 5, "completion_tokens": 7}})",
       1200, {1200, 3200}, 1, 0, 17, 7, nullptr},
  };
  std::vector<std::string> responses;
  for (const Case& c : cases) responses.push_back(c.responses);
  FakeDeepseek fake(rules_by_case(responses));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    LlmClient client = client_for(fake, 3, case_prefix(i));
    auto r = chat_completion(client, "sys", "user", c.max_tokens, 0.2);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r.value(), "{\"done\":1}") << c.name;
    }
    // Calls must equal the number of limits listed, since every entry stands for one request.
    expect_usage(client.usage, c.sent.size(), c.retries, c.failures, c.name);
    EXPECT_EQ(client.usage.prompt_tokens, c.prompt_tokens) << c.name;
    EXPECT_EQ(client.usage.completion_tokens, c.completion_tokens) << c.name;
    std::vector<std::uint64_t> sent;
    // The fake holds the requests of earlier cases too, so they are filtered by path; their order
    // is the order of sending.
    for (const JsonValue& req : fake.requests())
      if (json_text(req, "path") == case_prefix(i) + "/chat/completions") sent.push_back(sent_max_tokens(req));
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(DeepseekClient, AnswerWithoutUsageStillSucceeds) {
  // An explicit null in place of the usage object must leave the token sums at 0 and not turn a
  // good answer into an error.
  FakeDeepseek fake(R"({"rules": [{"responses": [{"content": "  {\"a\":1}\n", "usage": null}]}]})");
  LlmClient client = client_for(fake);
  auto r = chat_completion(client, "sys", "user", 100, 0.2);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.value(), "  {\"a\":1}\n");  // as received, not trimmed
  EXPECT_EQ(client.usage.prompt_tokens, 0u);
  EXPECT_EQ(client.usage.completion_tokens, 0u);
  expect_usage(client.usage, 1, 0, 0, "no usage");
}

// Counts that no real answer carries stop at the ceiling instead of wrapping, and what is no
// finite count (1e400 reads as infinity) counts 0.
TEST(DeepseekClient, TokenSumsSaturate) {
  // 2^53 - 1, the largest integer up to which a double holds every whole number exactly. JSON
  // readers that use doubles can therefore read the sums without rounding.
  constexpr std::uint64_t kCeiling = (std::uint64_t{1} << 53) - 1;
  struct Case {
    const char* name;
    std::string usage;  // the usage object of each of two answers
    std::uint64_t prompt, completion;  // the sums after both
  };
  // The fourth row approaches the ceiling from both sides. 9007199254740990 is one below it, so
  // the second answer overshoots; 4503599627370496 is 2^52, and twice that is just one above it.
  // In the last row truncation comes before adding: 12 + 12 = 24, where adding 12.7 twice first
  // would give 25.
  const std::vector<Case> cases = {
      {"2^64", R"({"prompt_tokens": 18446744073709551616, "completion_tokens": 18446744073709551615})", kCeiling, kCeiling},
      {"non-finite", R"({"prompt_tokens": 1e400, "completion_tokens": -1e400})", 0, 0},
      {"negative", R"({"prompt_tokens": -5, "completion_tokens": -0.5})", 0, 0},
      {"just under the ceiling twice", R"({"prompt_tokens": 9007199254740990, "completion_tokens": 4503599627370496})",
       kCeiling, kCeiling},
      {"ordinary", R"({"prompt_tokens": 12.7, "completion_tokens": 3})", 24, 6},
  };
  std::vector<std::string> responses;
  for (const Case& c : cases) {
    JsonValue response = JsonValue::object();
    // The usage is spliced in as text so that literals such as 1e400 reach the client's parser
    // exactly as written, which passing them through a JSON value could not promise.
    json_set(response, "body", R"({"choices":[{"message":{"content":"{}"}}],"usage":)" + c.usage + "}");
    responses.push_back(json_to_string(response));
  }
  FakeDeepseek fake(rules_by_case(responses));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    LlmClient client = client_for(fake, 1, case_prefix(i));
    // Two calls on one client, because the sums build up in its usage across calls.
    for (int call = 0; call < 2; ++call) ASSERT_TRUE(chat_completion(client, "sys", "user", 100, 0.2)) << c.name;
    EXPECT_EQ(client.usage.prompt_tokens, c.prompt) << c.name;
    EXPECT_EQ(client.usage.completion_tokens, c.completion) << c.name;
    // Adding usages saturates the same way.
    LlmUsage total = client.usage;
    usage_add(total, client.usage);
    // Doubling the expected sum cannot wrap, as it stays below 2^54 in a 64-bit integer.
    EXPECT_EQ(total.prompt_tokens, std::min(kCeiling, 2 * c.prompt)) << c.name;
    EXPECT_EQ(total.completion_tokens, std::min(kCeiling, 2 * c.completion)) << c.name;
    EXPECT_EQ(json_to_string(usage_to_json(total)).find("18446744073709551616"), std::string::npos) << c.name;
  }
}

TEST(DeepseekJson, FencedOrChattyAnswersParseWithoutRepair) {
  // The variants cover a tag in either case, a fence without line breaks, prose after the closing
  // fence and prose with no fence at all.
  const std::vector<std::string> answers = {
      "```json\n{\"a\": [1, 2]}\n```",
      "```JSON{\"a\": [1, 2]}```",
      "```\n{\"a\": [1, 2]}\n```\nThat is all.",
      "Here is the outline: {\"a\": [1, 2]} Hope it helps.",
  };
  std::vector<std::string> responses;
  for (const std::string& answer : answers) {
    JsonValue response = JsonValue::object();
    json_set(response, "content", answer);
    responses.push_back(json_to_string(response));
  }
  FakeDeepseek fake(rules_by_case(responses));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& answer = answers[i];
    LlmClient client = client_for(fake, 3, case_prefix(i));
    JsonValue task = JsonValue::object();
    json_set(task, "topic", "光合作用");
    auto r = chat_json(client, "sys", task, 8000, 0.2);
    ASSERT_TRUE(r) << answer << ": " << r.error().message;
    EXPECT_EQ(json_to_string(r.value()), "{\"a\":[1,2]}") << answer;
    // One call means the answer was extracted locally; a repair would have made it two.
    EXPECT_EQ(client.usage.calls, 1u) << answer;
    // The task goes out as an indented document.
    EXPECT_EQ(message_of(fake.requests().back(), 1), "{\n  \"topic\": \"光合作用\"\n}") << answer;
  }
}

TEST(DeepseekJson, BrokenAnswerGetsOneRepairCall) {
  // The repair rule is recognised by its system prompt and stands before the rule without a match,
  // which takes the remaining requests. The trailing comma in that rule's answer is what makes the
  // first answer invalid JSON.
  FakeDeepseek fake(R"({"rules": [
    {"match": "JSON 修复器", "responses": [{"content": "{\"a\": 1}"}]},
    {"responses": [{"content": "{\"a\": 1,}"}]}
  ]})");
  LlmClient client = client_for(fake);
  auto r = chat_json(client, "生成大纲", JsonValue::object(), 6000, 0.2);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json_to_string(r.value()), "{\"a\":1}");
  EXPECT_EQ(client.usage.calls, 2u);

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const JsonValue repair = request_body(reqs[1]);
  EXPECT_EQ(message_of(reqs[1], 0), "你是 JSON 修复器，只输出合法 JSON，不要任何解释或代码围栏。");
  // The repair runs at temperature 0 whatever the caller asked for, but keeps the caller's token
  // limit, since the repaired document is about as long as the original.
  EXPECT_EQ(json_get(repair, "temperature")->as_number(), 0.0);
  EXPECT_EQ(sent_max_tokens(reqs[1]), 6000u);
  const std::string user = message_of(reqs[1], 1);
  // The parser's own message stands between the two brackets. It is left unpinned by checking only
  // the text before it and the text from the closing bracket on.
  EXPECT_EQ(user.rfind("以下内容不是合法 JSON（", 0), 0u) << user;
  EXPECT_NE(user.find("）：\n{\"a\": 1,}\n\n请修复为合法 JSON，保持原有结构与事实，不要新增内容。"), std::string::npos) << user;
}

TEST(DeepseekJson, RepairThatStillFailsReportsBothAnswers) {
  // The 1200 digits push the answer past the 1000 characters kept in the details, and the comma
  // before the brace makes it unparsable. It is all ASCII, so substr cuts at the same place as a
  // count by characters.
  const std::string first = "```json\n{\"a\": " + std::string(1200, '1') + ",}\n```";
  JsonValue first_response = JsonValue::object();
  json_set(first_response, "content", first);
  FakeDeepseek fake("{\"rules\": [{\"match\": \"JSON 修复器\", \"responses\": [{\"content\": \"{still broken\"}]},"
                    "{\"responses\": [" + json_to_string(first_response) + "]}]}");
  LlmClient client = client_for(fake);
  auto r = chat_json(client, "sys", JsonValue::object(), 100, 0.2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code_text(ErrorCode::ModelCallFailed));
  EXPECT_EQ(r.error().message, "LLM 输出无法解析为 JSON（已尝试修复）");
  EXPECT_EQ(r.error().hint, kTableHint);
  ASSERT_TRUE(r.error().details);
  EXPECT_EQ(json_text(*r.error().details, "first"), first.substr(0, 1000));
  // The second answer is short enough to be reported whole.
  EXPECT_EQ(json_text(*r.error().details, "repair"), "{still broken");
  EXPECT_FALSE(json_text(*r.error().details, "error").empty());
  // There is just one repair round: a broken repair ends the call instead of starting another.
  EXPECT_EQ(client.usage.calls, 2u);
  // The repair request quotes the raw first answer, fence included.
  EXPECT_NE(message_of(fake.requests().at(1), 1).find("```json\n{\"a\": 111"), std::string::npos);
}

TEST(DeepseekJson, PromptFormHandsBackItsUsage) {
  // The responses are served in order, so the first attempt fails and the second succeeds. Usage
  // has to include both, 2 calls and 1 retry, but no failure, because the call as a whole came
  // through.
  FakeDeepseek fake(R"({"rules": [{"responses": [
    {"status": 503, "body": ""},
    {"content": "{\"q\": []}", "usage": {"prompt_tokens": 40, "completion_tokens": 2}}
  ]}]})");
  ChatJsonOutcome out = chat_json_prompt(settings_for(fake), "sys", JsonValue::object(), 100, 0.2);
  ASSERT_TRUE(out.result) << out.result.error().message;
  expect_usage(out.usage, 2, 1, 0, "prompt form");
  EXPECT_EQ(out.usage.prompt_tokens, 40u);
  EXPECT_EQ(out.usage.completion_tokens, 2u);
}

TEST(DeepseekJson, PromptFormRunsSideBySideOnThreads) {
  // No answer until all three are in: calls made one after another never get that far.
  FakeDeepseek fake(R"({"rules": [{"responses": [{"content": "{\"n\": 1}", "wait_in_flight": 3}]}]})");
  const ModelSettings settings = settings_for(fake);
  std::vector<ChatJsonOutcome> outcomes;
  // All slots exist before the first thread starts, so the vector never reallocates while threads
  // hold references into it. Each slot starts as a failure, so one left unwritten would fail the
  // check below.
  for (int i = 0; i < 3; ++i) outcomes.push_back({fail(AgentError{}), LlmUsage{}});
  std::vector<std::thread> workers;
  for (ChatJsonOutcome& out : outcomes)
    workers.emplace_back([&] { out = chat_json_prompt(settings, "sys", JsonValue::object(), 100, 0.2); });
  // The joins must come before the outcomes are read; until then the threads may still be writing
  // them.
  for (std::thread& t : workers) t.join();

  LlmUsage total;
  for (const ChatJsonOutcome& out : outcomes) {
    ASSERT_TRUE(out.result) << out.result.error().message;
    usage_add(total, out.usage);
  }
  expect_usage(total, 3, 0, 0, "three workers");
  // The scripted answer names no usage, so the fake supplies its default of 11 prompt tokens,
  // three times.
  EXPECT_EQ(total.prompt_tokens, 33u);
  // Confirms that the requests really overlapped, beyond the fact that they succeeded.
  EXPECT_EQ(fake.max_in_flight(), 3u);
}

TEST(DeepseekClient, KeyTravelsOnlyInTheAuthorizationHeader) {
  // The service echoes the key back in its refusal; it must not reach the error either.
  FakeDeepseek fake(std::string(R"({"rules": [
    {"match": "refuse", "responses": [{"status": 401, "body": "invalid key )") + kKey + R"("}]},
    {"match": "busy", "responses": [{"status": 503, "body": ")" + kKey + R"("}]},
    {"match": "broken", "responses": [{"content": "not json at all"}]}
  ]})");
  std::vector<AgentError> errors;
  for (const char* system : {"refuse", "busy", "broken"}) {
    // One attempt keeps the 503 case free of retry pauses.
    LlmClient client = client_for(fake, 1);
    auto r = chat_json(client, system, JsonValue::object(), 100, 0.2);
    ASSERT_FALSE(r) << system;
    errors.push_back(r.error());
  }
  // Adds a failure that comes from the connection itself, with no answer from the fake. The error
  // then carries transport text, which must not show the key either.
  ModelSettings unreachable = settings_for(fake, 1);
  unreachable.base_url = "http://127.0.0.1:1";
  errors.push_back(chat_json_prompt(unreachable, "sys", JsonValue::object(), 100, 0.2).result.error());

  for (const AgentError& e : errors) EXPECT_EQ(error_text_of(e).find(kKey), std::string::npos) << error_text_of(e);
  for (const JsonValue& req : fake.requests()) {
    EXPECT_EQ(request_header(req, "Authorization"), std::string("Bearer ") + kKey);
    JsonValue rest = req;
    // Headers are recorded as name and value pairs. Authorization is taken out of a copy of the
    // request, and the key is searched for in everything left: path, body and other headers.
    JsonArray kept;
    for (const JsonValue& h : json_get(req, "headers")->as_array())
      if (json_text(&h.as_array()[0]) != "Authorization") kept.push_back(h);
    json_set(rest, "headers", JsonValue(kept));
    EXPECT_EQ(json_to_string(rest).find(kKey), std::string::npos) << json_to_string(rest);
  }
}

// A key echoed in a 200 answer is masked in what the call gives back: in the text, and in every
// string of a parsed answer, written escaped or not; member names and the JSON around the
// strings are left as they are, so a short key breaks nothing.
TEST(DeepseekClient, AnEchoedKeyIsMaskedInTheAnswer) {
  const std::string key(kKey);
  const std::string escaped = "\\u0073" + key.substr(1);  // "\u0073k-…" inside the answer's JSON
  JsonValue text = JsonValue::object();
  json_set(text, "content", "echo " + key + " and " + key);
  JsonValue nested = JsonValue::object();
  json_set(nested, "content", R"({"title":")" + escaped + R"(","list":[{"k":"x )" + key + R"("}]})");
  JsonValue short_key = JsonValue::object();
  // With the key "k" a replacement over the raw text would also damage the names "kind" and
  // "keep".
  json_set(short_key, "content", R"({"kind":"kk","keep":"look"})");
  FakeDeepseek fake("{\"rules\": [{\"match\": \"text\", \"responses\": [" + json_to_string(text) +
                    "]}, {\"match\": \"nested\", \"responses\": [" + json_to_string(nested) +
                    "]}, {\"match\": \"short\", \"responses\": [" + json_to_string(short_key) + "]}]}");
  LlmClient client = client_for(fake, 1);
  auto answer = chat_completion(client, "text", "u", 100, 0.2);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer.value(), "echo *** and ***");
  auto parsed = chat_json(client, "nested", JsonValue::object(), 100, 0.2);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The members come out sorted by name, so "list" precedes "title" although the answer sent them
  // the other way round.
  EXPECT_EQ(json_to_string(parsed.value()), R"({"list":[{"k":"x ***"}],"title":"***"})");

  ModelSettings k = settings_for(fake, 1);
  k.api_key = "k";
  auto short_answer = chat_json_prompt(k, "short", JsonValue::object(), 100, 0.2).result;
  ASSERT_TRUE(short_answer) << short_answer.error().message;
  // Every occurrence is replaced separately: "kk" becomes two masks and "look" ends in one.
  EXPECT_EQ(json_to_string(short_answer.value()), R"({"keep":"loo***","kind":"******"})");
  // Three calls and three requests, so neither of the JSON calls needed a repair; masking left
  // both answers parsable.
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST(DeepseekText, StripJsonFences) {
  // The closing fence is looked for from the end, so backquotes inside a string value survive.
  // With braces present, the span from the first { to the last } is taken; when they are in the
  // wrong order the text is returned unchanged. A lone fence yields an empty string.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{\"a\":1}", "{\"a\":1}"},
      {"  \n{\"a\":1}\n ", "{\"a\":1}"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```JSON\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```json {\"a\":\"```\"} ```", "{\"a\":\"```\"}"},
      {"Sure! {\"a\":{\"b\":2}} Done.", "{\"a\":{\"b\":2}}"},
      {"```json\n[1, 2]\n```", "[1, 2]"},
      {"[1, 2]", "[1, 2]"},
      // Prose around an array: the outermost braces win, as only objects are asked for.
      {"list: [{\"a\":1}, {\"b\":2}] end", "{\"a\":1}, {\"b\":2}"},
      {"} no object {", "} no object {"},
      {"```", ""},
      {"```json", ""},
      // Only the tag itself is dropped.
      {"```jsonl\n[1]\n```", "l\n[1]"},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(strip_json_fences(input), expected) << input;
}

TEST(DeepseekText, RetryBackoff) {
  // The pause doubles from 600 ms: 600, 1200, 2400, 4800, and the fifth would be 9600 but is
  // capped at 8000. Attempt 0 is treated like 1. The huge values matter because shifting a 64-bit
  // integer by 64 or more is undefined, so the cap has to apply before such a shift could happen.
  const std::vector<std::pair<std::uint64_t, long>> cases = {
      {0, 600}, {1, 600}, {2, 1200}, {3, 2400}, {4, 4800}, {5, 8000}, {6, 8000}, {64, 8000}, {UINT64_MAX, 8000},
  };
  for (auto [attempt, ms] : cases) EXPECT_EQ(retry_backoff(attempt).count(), ms) << attempt;
}

}  // namespace
}  // namespace la
