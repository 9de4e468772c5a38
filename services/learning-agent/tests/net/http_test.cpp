/*
 * Drives the HTTP client, one request at a time through http_send and side by side through
 * HttpFanOut, and checks both the result handed back and what the other end received. Nearly every
 * test scripts a local FakeDeepseek with JSON rules picked by path; a rule without a path answers
 * whatever comes. The fake also logs its requests, and an empty log is how a test proves that a
 * refused request sent nothing. That log grows as long as the fake lives, so counts and indexes
 * into it depend on the calls made before.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"
#include "support/zlib_deflate.h"
#include "support/scoped_env.h"

namespace la {
namespace {

using test::FakeDeepseek;
using test::request_header;
using test::ScopedEnv;

constexpr const char* kAgent = "MirevolAgent/test";

// A 404 or 503 is a successful result here: the AgentResult fails only when no usable response
// arrived, so callers must look at the status themselves. A 302 also comes back as it is, with its
// Location in the result, and following it is left to the caller.
TEST(HttpSend, EveryStatusIsAResponse) {
  FakeDeepseek fake(R"({"rules": [
    {"path": "/missing", "responses": [{"status": 404, "body": "nothing here", "headers": {"Content-Type": "text/plain"}}]},
    {"path": "/moved", "responses": [{"status": 302, "body": "", "headers": {"Location": "/elsewhere"}}]},
    {"path": "/elsewhere", "responses": [{"status": 200, "body": "followed"}]},
    {"path": "/busy", "responses": [{"status": 503, "body": "later"}]},
    {"path": "/ok", "responses": [{"status": 200, "body": "caf\u00e9 \u00ff"}]}
  ]})");
  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
    const char* location;
  };
  const std::vector<Case> cases = {
      {"/missing", 404, "nothing here", ""},
      {"/moved", 302, "", "/elsewhere"},
      {"/busy", 503, "later", ""},
      {"/ok", 200, "caf\xc3\xa9 \xc3\xbf", ""},
  };
  for (const Case& c : cases) {
    auto r = http_send(kAgent, fake.base_url() + c.path, http_get_request());
    ASSERT_TRUE(r) << c.path << ": " << r.error().message;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
    EXPECT_EQ(r->location, c.location) << c.path;
  }
  auto missing = http_send(kAgent, fake.base_url() + "/missing", http_get_request());
  EXPECT_EQ(missing->content_type, "text/plain");

  // The redirect target was never asked for.
  for (const JsonValue& req : fake.requests()) EXPECT_NE(json_text(req, "path"), "/elsewhere");
}

// The two request makers differ in method, Accept and Content-Type, and the caller's own headers
// are added to these. The GET goes first and the POST second, one after the other, so reqs[0] and
// reqs[1] can be told apart by position.
TEST(HttpSend, SendsTheFixedHeadersAndTheBody) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 200, "body": "{}"}]}]})");
  HttpRequest get = http_get_request();
  get.headers = {{"X-One", "1"}, {"Cookie", "a=b"}};
  ASSERT_TRUE(http_send(kAgent, fake.base_url() + "/page", get));
  HttpRequest post = http_post_json_request(R"({"k":"v"})");
  post.headers = {{"Authorization", "Bearer t"}};
  ASSERT_TRUE(http_send(kAgent, fake.base_url() + "/api", post));

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const JsonValue& g = reqs[0];
  EXPECT_EQ(json_text(g, "method"), "GET");
  EXPECT_EQ(request_header(g, "User-Agent"), kAgent);
  EXPECT_EQ(request_header(g, "Accept"), "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.1");
  EXPECT_EQ(request_header(g, "Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
  // request_header gives an empty string for a header that was not sent, so this says that a GET
  // carries no Content-Type at all.
  EXPECT_EQ(request_header(g, "Content-Type"), "");
  EXPECT_EQ(request_header(g, "X-One"), "1");
  EXPECT_EQ(request_header(g, "Cookie"), "a=b");
  EXPECT_EQ(json_text(g, "body"), "");

  const JsonValue& p = reqs[1];
  EXPECT_EQ(json_text(p, "method"), "POST");
  EXPECT_EQ(request_header(p, "Accept"), "application/json");
  EXPECT_EQ(request_header(p, "Content-Type"), "application/json");
  EXPECT_EQ(request_header(p, "Authorization"), "Bearer t");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back until
  // the server agrees. This POST must go out without that header.
  EXPECT_EQ(request_header(p, "Expect"), "");
  EXPECT_EQ(json_text(p, "body"), R"({"k":"v"})");
}

// The cap is inclusive: with a cap of 1000, a body of 1000 bytes is returned whole and one of 1001
// bytes fails. Going over is an error, not a shortened body, so a caller cannot mistake part of a
// page for the page.
TEST(HttpSend, BodyCapIsEnforcedWhileReading) {
  FakeDeepseek fake(R"({"rules": [
    {"path": "/exact", "responses": [{"body_bytes": 1000}]},
    {"path": "/over", "responses": [{"body_bytes": 1001}]},
    {"path": "/big", "responses": [{"body_bytes": 5242881}]}
  ]})");
  HttpRequest small = http_get_request();
  small.max_body_bytes = 1000;
  auto exact = http_send(kAgent, fake.base_url() + "/exact", small);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);

  struct Case {
    const char* path;
    std::uint64_t cap;
    const char* message;
  };
  // The message gives the cap in whole KB, rounded down: 1000 / 1024 shows as 0KB and 5242880 /
  // 1024 as 5120KB. The /big body is 5242881 bytes, a single byte over its cap.
  for (const Case& c : std::vector<Case>{{"/over", 1000, "响应体超过 0KB 上限"},
                                         {"/big", 5242880, "响应体超过 5120KB 上限"}}) {
    HttpRequest req = http_get_request();
    req.max_body_bytes = c.cap;
    auto r = http_send(kAgent, fake.base_url() + c.path, req);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, error_code_text(ErrorCode::NetworkFailed)) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
    EXPECT_EQ(r.error().hint, error_hint(r.error().code)) << c.path;
  }
}

// Two kinds of failure share one error code and differ in message and hint. With no valid response
// head, as when the server hangs up or answers with something that is not HTTP, the request itself
// failed. Once a head has arrived and the body breaks off, reading failed: /short promises 100
// bytes and delivers 3.
TEST(HttpSend, NoResponseIsToldFromAFailedRead) {
  FakeDeepseek fake(R"({"rules": [
    {"path": "/hangup", "responses": [{"raw": ""}]},
    {"path": "/short", "responses": [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}]},
    {"path": "/garbage", "responses": [{"raw": "not http at all\r\n\r\n"}]}
  ]})");
  struct Case {
    const char* path;
    const char* prefix;
    // nullptr stands for the general hint that error_hint gives for the code; the other rows carry
    // a hint of their own.
    const char* hint;
  };
  const std::vector<Case> cases = {
      {"/hangup", "网络请求失败：", "检查网络连通性；可降低抓取页数或稍后重试"},
      {"/garbage", "网络请求失败：", "检查网络连通性；可降低抓取页数或稍后重试"},
      {"/short", "读取响应失败：", nullptr},
  };
  for (const Case& c : cases) {
    auto r = http_send(kAgent, fake.base_url() + c.path, http_get_request());
    ASSERT_FALSE(r) << c.path << " gave status " << r->status;
    EXPECT_EQ(r.error().code, error_code_text(ErrorCode::NetworkFailed)) << c.path;
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The text
    // after the prefix comes from the client library and may differ between builds, so the next
    // check asks only that there is some.
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << c.path << ": " << r.error().message;
    EXPECT_GT(r.error().message.size(), std::string(c.prefix).size()) << c.path << ": the client's reason is missing";
    EXPECT_EQ(r.error().hint, c.hint ? std::string(c.hint) : std::string(error_hint(r.error().code))) << c.path;
  }

  // Nobody listening: no response either.
  const std::string closed = fake.base_url();
  // The address is copied before the stop, so the next call goes to a port that was just in use
  // and now has no listener. The connection is refused, which must read the same as a server that
  // hangs up.
  fake.stop();
  auto refused = http_send(kAgent, closed + "/", http_get_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("网络请求失败：", 0), 0u) << refused.error().message;
}

TEST(HttpSend, OnlyHttpAndHttpsAreSpoken) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 200, "body": "x"}]}]})");
  const std::string port = std::to_string(fake.port());
  // The first element is already a std::string by concatenation, and the file address is wrapped
  // in one by hand because a braced list in a range-for needs a single element type. The other
  // three point at the fake's real port: if one of those schemes were spoken, the attempt would
  // reach a live listener instead of failing for lack of one.
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", std::string("file:///etc/hostname"),
                                 "gopher://127.0.0.1:" + port + "/", "dict://127.0.0.1:" + port + "/"}) {
    auto r = http_send(kAgent, url, http_get_request());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message.rfind("网络请求失败：", 0), 0u) << url << ": " << r.error().message;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// A control character (a line break above all) in any header value would end the line and
// let the value write headers of its own: such a request is refused, alone or side by side,
// before anything is sent. A tab is a blank like any other.
TEST(HttpSend, HeaderValuesWithControlCharactersAreNeverSent) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 200, "body": "x"}]}]})");
  const std::string url = fake.base_url() + "/";
  // The string with a zero byte needs its length of 3 spelled out, because built from the literal
  // alone it would end at the zero and be a harmless "a". The list covers CR LF, each of the two
  // alone, NUL, 0x01 and DEL (0x7f), so a check for line breaks only would not pass.
  const std::vector<std::string> values = {"a\r\nX-Injected: yes", "a\nX-Injected: yes", "a\rb", std::string("a\0b", 3), "a\x01", "a\x7f"};
  // Each bad value is put in four places: the user agent, Accept, Content-Type and an extra
  // header. Each of these goes into the request by its own route, so a check on the extra headers
  // alone would let the other three through.
  for (const std::string& bad : values) {
    HttpRequest accept = http_get_request();
    accept.accept = bad;
    HttpRequest type = http_post_json_request("{}");
    type.content_type = bad;
    HttpRequest extra = http_get_request();
    extra.headers.emplace_back("Authorization", "Bearer " + bad);
    // The header named, the request, the user agent.
    for (auto& [name, request, ua] : std::vector<std::tuple<std::string, HttpRequest, std::string>>{
             {"User-Agent", http_get_request(), kAgent + bad}, {"Accept", accept, kAgent}, {"Content-Type", type, kAgent},
             {"Authorization", extra, kAgent}}) {
      auto r = http_send(ua, url, request);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().code, std::string("LA005"));
      // The message names the header but does not repeat its value, which for Authorization would
      // hold the credential.
      EXPECT_EQ(r.error().message, "请求头 " + name + " 含有换行等控制字符，已拒绝发送");
      HttpFanOut fan;
      fan.start(1, ua, url, request);
      // A request refused before sending is still reported through wait, under its id and with the
      // same message as http_send. A caller that counts finished requests therefore gets one
      // result for each start, refused or not.
      auto ended = fan.wait(std::chrono::seconds(5));
      ASSERT_EQ(ended.size(), 1u) << name;
      ASSERT_FALSE(ended[0].result) << name;
      EXPECT_EQ(ended[0].result.error().message, r.error().message);
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  HttpRequest tab = http_get_request();
  tab.headers.emplace_back("X-Note", "a\tb");
  auto sent = http_send(kAgent, url, tab);
  ASSERT_TRUE(sent) << sent.error().message;
  // The log was empty just before, so exactly one entry means that only the request with the tab
  // went out. The header is then asked for in lower case although it was sent as X-Note, since
  // header names do not depend on case.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(request_header(fake.requests()[0], "x-note"), "a\tb");
}

// What the other side sent and an error repeats is masked with the request's secret.
TEST(HttpSend, AnErrorNeverRepeatsTheSecretTheAnswerEchoed) {
  // The server's own header value ends up in the error text, because an unsupported encoding is
  // quoted by name. With the secret sk-echo-1 set on the request, "br-sk-echo-1" is reported as
  // "br-***": only the secret is replaced, so the rest still helps to find the cause.
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 200, "body": "x", "headers": {"Content-Encoding": "br-sk-echo-1"}}]}]})");
  HttpRequest request = http_get_request();
  request.secret = "sk-echo-1";
  auto r = http_send(kAgent, fake.base_url() + "/", request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "响应使用了不支持的内容编码：br-***");
}

TEST(HttpSend, TimeOutNeverBelowOneSecond) {
  // The answer comes far later than any loaded machine takes to give up after one second.
  FakeDeepseek fake(R"({"rules": [{"responses": [{"status": 200, "body": "late", "delay_ms": 30000}]}]})");
  // Both values are raised to one second. Zero matters most, since libcurl takes a timeout of 0 as
  // no limit at all and the call would then sit out the full 30 seconds.
  for (std::uint64_t timeout : {0ull, 500ull}) {
    HttpRequest req = http_get_request();
    req.timeout_ms = timeout;
    const auto start = std::chrono::steady_clock::now();
    auto r = http_send(kAgent, fake.base_url() + "/", req);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << timeout;
    EXPECT_EQ(r.error().message.rfind("网络请求失败：", 0), 0u) << r.error().message;
    // The lower bound is 950 ms, not 1000, to leave room for timer rounding. The upper bound of 20
    // s is generous for a slow machine yet still well under the 30 s delay, so passing it would
    // mean the call had waited for the answer.
    EXPECT_GE(waited, std::chrono::milliseconds(950)) << timeout;
    EXPECT_LT(waited, std::chrono::seconds(20)) << timeout << ": it waited for the answer";
  }
}

TEST(HttpSend, ProxiesAreHonouredButLoopbackNeverProxied) {
  FakeDeepseek target(R"({"rules": [{"responses": [{"status": 200, "body": "direct"}]}]})");
  FakeDeepseek proxy(R"({"rules": [{"responses": [{"status": 200, "body": "via proxy"}]}]})");
  // The user's no_proxy list names only example.org, so nothing in the environment exempts
  // loopback: if a local request stays direct, the client itself saw to it. The proxy is a fake
  // too and answers with a different body, so each result shows which way it went.
  ScopedEnv http_proxy("http_proxy", proxy.base_url().c_str());
  ScopedEnv no_proxy_lower("no_proxy", "example.org");
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  auto direct = http_send(kAgent, target.base_url() + "/", http_get_request());
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  // Spellings of this machine that libcurl's no-proxy list does not know, alone and side by side.
  FakeDeepseek other(R"({"rules": [{"responses": [{"status": 200, "body": "direct"}]}]})", "127.0.0.2");
  const std::string port = std::to_string(other.port());
  const HttpRequest get = http_get_request();
  HttpFanOut fan;
  std::size_t id = 0;
  for (const std::string& url : {"http://127.0.0.2:" + port + "/", "http://[::ffff:7f00:2]:" + port + "/"}) {
    auto alone = http_send(kAgent, url, get);
    ASSERT_TRUE(alone) << url << ": " << alone.error().message;
    EXPECT_EQ(alone->body, "direct") << url;
    fan.start(id++, kAgent, url, get);
  }
  // One wait may return fewer results than were started, so the loop counts results until both
  // have come in.
  for (std::size_t got = 0; got < id;) {
    for (auto& ended : fan.wait(std::chrono::seconds(5))) {
      ++got;
      ASSERT_TRUE(ended.result) << ended.result.error().message;
      EXPECT_EQ(ended.result->body, "direct") << ended.id;
    }
  }
  // Two addresses, each asked once alone and once side by side, make 4 requests. The proxy's log
  // must still be empty at this point, because the next request is meant to be its first.
  EXPECT_EQ(other.requests().size(), 4u);
  EXPECT_TRUE(proxy.requests().empty());

  // A name that resolves nowhere still reaches the proxy, which is asked for the whole address.
  auto proxied = http_send(kAgent, "http://mirevol-test.invalid/p", http_get_request());
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(proxied->body, "via proxy");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json_text(seen[0], "path"), "http://mirevol-test.invalid/p");
}

// The loopback names come first and the user's entries follow; a blank list adds nothing, not even
// a trailing comma. A lone "*" is kept as it is, because libcurl treats it as "no proxy for any
// host" only when it is the entire list, and it covers loopback already.
TEST(HttpSend, NoProxyListAlwaysHoldsLoopback) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "localhost,127.0.0.1,::1"},
      {"  ", "localhost,127.0.0.1,::1"},
      {"example.org,.corp", "localhost,127.0.0.1,::1,example.org,.corp"},
      {"*", "*"},
  };
  for (auto [user, expected] : cases) EXPECT_EQ(no_proxy_list(user), expected) << user;
}

// The agent asks for no encoding, yet a server may compress anyway: the body is decoded, with
// the cap on what comes out, or the answer is refused; it is never handed on as "text".
TEST(HttpSend, CompressedBodiesAreDecodedUnderTheCap) {
  const std::string page = "<html><title>页</title><p>" + std::string(3000, 'x') + "光合作用</p></html>";
  std::string bad_crc = test::zlib_deflate(page, 6, Z_DEFAULT_STRATEGY, 31);
  // A gzip stream ends with 4 bytes of CRC-32 and 4 bytes of length, so the sixth byte from the
  // end lies in the CRC. The compressed data stays intact and inflates fully; only the final check
  // can notice the damage.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  const std::string bomb = test::zlib_deflate(std::string(std::size_t{1} << 20, 'a'), 9, Z_DEFAULT_STRATEGY, 31);
  struct Case {
    const char* name;
    const char* encoding;
    std::string body;
    std::string expect_body;  // empty: the call fails
    std::string expect_error;
  };
  // The last argument of zlib_deflate is zlib's window setting: 31 (15 + 16) writes a gzip wrapper
  // and 15 a zlib one. Servers send both zlib-wrapped and bare data under the name "deflate", so
  // both must decode. For gzip there is no such leniency: plain text labelled gzip is an error,
  // not passed through as it stands.
  const std::vector<Case> cases = {
      {"gzip", "gzip", test::zlib_deflate(page, 6, Z_DEFAULT_STRATEGY, 31), page, ""},
      {"old gzip name, any case", "X-GZip", test::zlib_deflate(page, 6, Z_DEFAULT_STRATEGY, 31), page, ""},
      {"deflate in zlib's wrapper", "deflate", test::zlib_deflate(page, 6, Z_DEFAULT_STRATEGY, 15), page, ""},
      {"raw deflate", "deflate", test::zlib_deflate(page), page, ""},
      {"identity", "identity", page, page, ""},
      {"damaged gzip", "gzip", bad_crc, "", "读取响应失败：gzip 解压失败（gzip 校验失败）"},
      {"not gzip at all", "gzip", page, "", "读取响应失败：gzip 解压失败（gzip 头部无效）"},
      // 1 MiB of output from a thousand bytes: the cap holds for what the inflater writes.
      {"over the cap once decoded", "gzip", bomb, "", "响应体超过 64KB 上限"},
      {"an encoding the agent has no decoder for", "br", page, "", "响应使用了不支持的内容编码：br"},
      {"two encodings", "gzip, gzip", page, "", "响应使用了不支持的内容编码：gzip, gzip"},
  };
  std::vector<JsonValue> rules;
  for (std::size_t i = 0; i < cases.size(); ++i)
    rules.push_back(test::fake_rule("/c" + std::to_string(i), "",
                                    {{200, {{"Content-Type", "text/html"}, {"Content-Encoding", cases[i].encoding}}, cases[i].body}}));
  FakeDeepseek fake(test::fake_script(rules));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Every body as sent must be under the 64 KB cap. Otherwise the "over the cap" row could fail
    // on the bytes received and would say nothing about the limit on decoded output.
    ASSERT_LT(c.body.size(), std::size_t{64} << 10) << c.name;
    HttpRequest request = http_get_request();
    request.max_body_bytes = std::size_t{64} << 10;
    auto r = http_send(kAgent, fake.base_url() + "/c" + std::to_string(i), request);
    if (c.expect_error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->body, c.expect_body) << c.name;
      EXPECT_EQ(r->status, 200) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().code, "LA006") << c.name;
      EXPECT_EQ(r.error().message, c.expect_error) << c.name;
    }
  }
  for (const JsonValue& req : fake.requests()) EXPECT_EQ(request_header(req, "Accept-Encoding"), "");
}

// What a side-by-side request sends and comes back with is what http_send sends and gets: the
// same requests on the wire, the same responses and the same errors, word for word.
TEST(HttpFanOut, SendsAndJudgesEachRequestAsHttpSendDoes) {
  FakeDeepseek fake(R"({"rules": [
    {"path": "/page", "responses": [{"status": 200, "body": "caf\u00e9", "headers": {"Content-Type": "text/plain"}}]},
    {"path": "/api", "responses": [{"status": 503, "body": "later"}]},
    {"path": "/moved", "responses": [{"status": 302, "body": "", "headers": {"Location": "/elsewhere"}}]},
    {"path": "/over", "responses": [{"body_bytes": 1001}]},
    {"path": "/hangup", "responses": [{"raw": ""}]},
    {"path": "/short", "responses": [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}]}
  ]})");
  // The position in this list serves as the request's id later on, which ties a result that
  // finishes out of order back to its case.
  std::vector<std::pair<std::string, HttpRequest>> cases;
  HttpRequest get = http_get_request();
  get.headers = {{"X-One", "1"}, {"Cookie", "a=b"}};
  cases.emplace_back(fake.base_url() + "/page", get);
  HttpRequest post = http_post_json_request(R"({"k":"v"})");
  post.headers = {{"Authorization", "Bearer t"}};
  cases.emplace_back(fake.base_url() + "/api", post);
  cases.emplace_back(fake.base_url() + "/moved", http_get_request());
  HttpRequest small = http_get_request();
  small.max_body_bytes = 1000;
  cases.emplace_back(fake.base_url() + "/over", small);
  cases.emplace_back(fake.base_url() + "/hangup", http_get_request());
  cases.emplace_back(fake.base_url() + "/short", http_get_request());
  cases.emplace_back("ftp://127.0.0.1:" + std::to_string(fake.port()) + "/", http_get_request());

  // Everything of an outcome a caller could look at.
  auto shown = [](const AgentResult<HttpResponse>& r) {
    if (!r) return "error " + r.error().code + " " + r.error().message + " | " + r.error().hint;
    return std::to_string(r->status) + " " + r->content_type + " " + r->location + " " + r->body;
  };
  std::vector<std::string> alone;
  for (const auto& [url, request] : cases) alone.push_back(shown(http_send(kAgent, url, request)));
  // The count is read from the log rather than taken from cases.size(), because the ftp case fails
  // without reaching the server.
  const std::size_t sent_alone = fake.requests().size();

  std::vector<std::string> side_by_side(cases.size());
  {
    HttpFanOut fan_out;
    for (std::size_t i = 0; i < cases.size(); ++i) fan_out.start(i, kAgent, cases[i].first, cases[i].second);
    std::size_t ended = 0;
    // size() falls as results are handed out, so the loop runs until nothing is outstanding. A
    // wait that times out with no result simply leads to another round.
    while (fan_out.size() > 0)
      for (HttpFanOut::Ended& e : fan_out.wait(std::chrono::milliseconds(1000))) {
        ASSERT_LT(e.id, cases.size());
        side_by_side[e.id] = shown(e.result);
        ++ended;
      }
    // Compares the number of results with the number of starts, so a request reported twice under
    // one id would show here even though its slot in side_by_side still looks right.
    EXPECT_EQ(ended, cases.size());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(side_by_side[i], alone[i]) << cases[i].first;

  // The requests the server saw, in any order: the first run's against the second's.
  auto on_wire = [](const JsonValue& req) {
    return json_text(req, "method") + " " + json_text(req, "path") + " " + json_to_string(*json_get(req, "headers")) +
           " " + json_text(req, "body");
  };
  const std::vector<JsonValue> reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2 * sent_alone);
  std::multiset<std::string> first, second;
  // The first run had finished before the second began, so the log splits cleanly at sent_alone.
  // Requests in flight together may arrive in a different order each time, hence sets; multisets,
  // so that a request sent twice is not hidden.
  for (std::size_t i = 0; i < reqs.size(); ++i) (i < sent_alone ? first : second).insert(on_wire(reqs[i]));
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace la
