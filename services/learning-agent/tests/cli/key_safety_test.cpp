// The DeepSeek key through the real binary against the scripted fake service: it never goes
// out over plain http to another machine (not through a proxy either) or beside user
// information in the address, never writes a header of its own, and no answer the service
// sends, whatever its status, brings it back into what the agent prints or writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

using namespace test;

const std::string kKey = "sk-echoed-3f9a1c7e55d0";

std::string pasted_text() {
  std::string t;
  for (int i = 1; i <= 24; ++i) t += "第" + std::to_string(i) + "条：光合作用把光能转化为化学能，叶绿体是进行光合作用的场所。\n";
  return t;
}

class KeySafety : public ::testing::Test {
 protected:
  // `env` comes after the defaults, so that it can set the key or the base again.
  ProcessResult agent(std::vector<std::string> args, const std::string& base_url, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), AGENT_BIN);
    ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.timeout_seconds = 120;
    opts.env = {"DEEPSEEK_API_KEY=" + kKey, "DEEPSEEK_BASE_URL=" + base_url, "DEEPSEEK_RETRIES=1",
                "TMPDIR=" + dir_.path().string()};
    opts.env.insert(opts.env.end(), env.begin(), env.end());
    return run_process(args, opts);
  }
  // Both roads that send the key: the chat model (pasted text) and the web search (a topic alone).
  static std::vector<std::vector<std::string>> roads() {
    return {{"generate", "--topic", "光合作用", "--text", pasted_text(), "--out", "out", "--json"},
            {"generate", "--topic", "操作系统", "--web", "--out", "out", "--json"}};
  }
  ScratchDir dir_{"key-safety"};
};

// Whether this machine has ::1 to listen on (some containers run without IPv6).
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

std::string error_member(const std::string& out, const char* member) {
  auto doc = json_parse(out);
  if (!doc || !json_get(*doc, "error")) return "(no error in: " + out + ")";
  return json_text(*json_get(*doc, "error"), member);
}

TEST_F(KeySafety, UserInformationInTheBaseIsRefusedBeforeAnyRequest) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"content": "{}"}]}]})");
  const std::string port = std::to_string(fake.port());
  struct Case {
    std::string base;
    std::string shown;  // the base as the message gives it
  };
  const std::vector<Case> cases = {
      {"http://u:pw@[::ffff:127.0.0.1]:" + port, "http://[::ffff:127.0.0.1]:" + port},
      {"http://u:pw@127.0.0.1:" + port + "/v1", "http://127.0.0.1:" + port + "/v1"},
      {"http://user@127.0.0.1:" + port, "http://127.0.0.1:" + port},
      {"http://user@192.0.2.1/", "http://192.0.2.1/"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& road : roads()) {
      const std::string label = c.base + " / " + road[2];
      ProcessResult r = agent(road, c.base);
      EXPECT_EQ(r.status, 1) << label << "\n" << r.out << r.err;
      EXPECT_EQ(error_member(r.out, "code"), "LA005") << label;
      EXPECT_EQ(error_member(r.out, "message"), "DEEPSEEK_BASE_URL 不得携带账号密码：" + c.shown) << label;
      for (const char* secret : {"pw@", "user@", "u:"}) EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << label;
    }
    ProcessResult doctor = agent({"doctor", "--json"}, c.base);
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find(c.shown), std::string::npos) << doctor.out;
    for (const char* secret : {"pw@", "user@", "u:"}) EXPECT_EQ(doctor.out.find(secret), std::string::npos) << doctor.out;
  }
  EXPECT_EQ(fake.requests().size(), 0u) << "a request reached the service (with the key)";
}

// A 200 answer that quotes the key: a broken answer with the key right at the cut of its
// 1000 quoted characters, and a broken repair with the key whole. Both reach LA008's details
// (`first`, `repair`), which the agent prints.
TEST_F(KeySafety, AnEchoedKeyIsMaskedWhateverTheStatus) {
  JsonValue first = JsonValue::object();
  json_set(first, "content", "not json " + std::string(986, 'x') + kKey + " and again " + kKey);
  JsonValue repair = JsonValue::object();
  json_set(repair, "content", "still broken, " + kKey);
  FakeDeepseek fake(R"({"rules": [{"match": "JSON 修复器", "responses": [)" + json_to_string(repair) +
                    R"(]}, {"responses": [)" + json_to_string(first) + "]}]}");
  ProcessResult r = agent(roads()[0], fake.base_url());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(error_member(r.out, "message"), "LLM 输出无法解析为 JSON（已尝试修复）") << r.out;
  auto parsed = json_parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  const JsonValue doc = parsed.value();
  const JsonValue* details = json_get(doc, "error") ? json_get(*json_get(doc, "error"), "details") : nullptr;
  ASSERT_TRUE(details) << r.out;
  EXPECT_NE(json_text(*details, "first").find("x*** a"), std::string::npos) << json_text(*details, "first");
  EXPECT_EQ(json_text(*details, "repair"), "still broken, ***");
  // Not even the piece of the key before the cut.
  EXPECT_EQ((r.out + r.err).find(kKey.substr(0, 5)), std::string::npos) << r.out << r.err;
  for (const JsonValue& request : fake.requests()) EXPECT_EQ(request_header(request, "authorization"), "Bearer " + kKey);
}

// Every spelling of this machine that the plain-http rule lets through, with every proxy
// variable pointing at a sink that must hear nothing: on the chat road, the tools road and the
// download of a --source address. Each target listens where its forms lead.
TEST_F(KeySafety, PlainHttpToThisMachineNeverGoesThroughAProxy) {
  const std::string script = fake_script({
      fake_rule("/chat/completions", "", {{401, {}, R"({"error":"fake"})"}}),
      fake_rule("/v1/tools/search", "", {tool_status(401)}),
      fake_rule("/page", "", {served("text/plain", pasted_text())}),
  });
  FakeDeepseek sink(script);
  const std::vector<std::string> proxies = {
      "http_proxy=" + sink.base_url(),  "HTTP_PROXY=" + sink.base_url(), "https_proxy=" + sink.base_url(),
      "HTTPS_PROXY=" + sink.base_url(), "ALL_PROXY=" + sink.base_url(),  "all_proxy=" + sink.base_url(),
      "no_proxy=",                      "NO_PROXY="};
  struct Listener {
    std::string host;
    std::vector<std::string> forms;  // "{}" stands for the port
  };
  const std::vector<Listener> listeners = {
      {"127.0.0.1", {"http://localhost:{}", "http://LOCALHOST:{}", "http://127.0.0.1:{}", "http://[::ffff:127.0.0.1]:{}",
                     "http://[::ffff:7f00:1]:{}", "http://[0:0:0:0:0:ffff:127.0.0.1]:{}"}},
      {"127.0.0.2", {"http://127.0.0.2:{}", "HTTP://127.0.0.2:{}", "http://[::ffff:7f00:2]:{}", "http://[::FFFF:127.0.0.2]:{}"}},
      {"127.255.0.1", {"http://127.255.0.1:{}", "http://[::ffff:127.255.0.1]:{}"}},
      {"::1", {"http://[::1]:{}", "http://[0:0:0:0:0:0:0:1]:{}"}},
  };
  std::size_t proxied = 0;  // requests the sink got so far, so that each form is judged alone
  for (const Listener& l : listeners) {
    if (l.host == "::1" && !has_ipv6_loopback()) {
      std::cout << "no IPv6 loopback here: the ::1 forms are left out\n";
      continue;
    }
    FakeDeepseek target(script, l.host);
    for (std::string base : l.forms) {
      base.replace(base.find("{}"), 2, std::to_string(target.port()));
      const std::size_t before = target.requests().size();

      ProcessResult chat = agent(roads()[0], base, proxies);
      EXPECT_EQ(chat.status, 1) << base << "\n" << chat.out << chat.err;
      EXPECT_EQ(error_member(chat.out, "message"), "DeepSeek 请求失败：HTTP 401") << base;
      ProcessResult tools = agent({"generate", "--mock", "--web", "--topic", "操作系统", "--out", "out", "--json"}, base, proxies);
      EXPECT_EQ(tools.status, 1) << base << "\n" << tools.out << tools.err;
      EXPECT_EQ(error_member(tools.out, "message"), "DeepSeek API Key 无效") << base;
      ProcessResult source = agent({"extract", "--source", base + "/page", "--json"}, base, proxies);
      EXPECT_EQ(source.status, 0) << base << "\n" << source.out << source.err;
      EXPECT_NE(source.out.find("光合作用"), std::string::npos) << base;

      EXPECT_EQ(sink.requests().size(), proxied) << base << ": the proxy got a request";
      proxied = sink.requests().size();
      const std::vector<JsonValue> seen = target.requests();
      if (seen.size() != before + 3) {
        ADD_FAILURE() << base << ": the target did not get all three requests";
        continue;
      }
      EXPECT_EQ(request_header(seen[before], "authorization"), "Bearer " + kKey) << base;
      EXPECT_EQ(request_header(seen[before + 1], "authorization"), "Bearer " + kKey) << base;
    }
  }
}

// A value with a line break in a header's place: the key is refused before any request on
// both roads, without being shown; a user agent that could not stand in a header is invalid
// and gives way to the default, on every road.
TEST_F(KeySafety, NoSettingWritesAHeaderOfItsOwn) {
  FakeDeepseek fake(fake_script({
      fake_rule("/chat/completions", "", {{401, {}, R"({"error":"fake"})"}}),
      fake_rule("/v1/tools/search", "", {tool_status(401)}),
      fake_rule("/page", "", {served("text/plain", pasted_text())}),
  }));
  const std::vector<std::string> roads_with_source = {"chat", "tools", "source"};
  auto road = [&](const std::string& name) -> std::vector<std::string> {
    if (name == "chat") return roads()[0];
    if (name == "tools") return {"generate", "--mock", "--web", "--topic", "操作系统", "--out", "out", "--json"};
    return {"extract", "--source", fake.base_url() + "/page", "--json"};
  };
  // (An environment value cannot hold a NUL.)
  for (const std::string injected : {"\r\nX-Injected: yes", "\nX-Injected: yes", "\rX-Injected: yes", "\x1b[0m", "\x7f"}) {
    for (const std::string name : {"chat", "tools"}) {
      ProcessResult r = agent(road(name), fake.base_url(), {"DEEPSEEK_API_KEY=" + kKey + injected});
      EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
      EXPECT_EQ(error_member(r.out, "code"), "LA007") << name;
      EXPECT_EQ(error_member(r.out, "message"), "DEEPSEEK_API_KEY 含有换行等控制字符，已拒绝发送") << name;
      EXPECT_EQ((r.out + r.err).find(kKey), std::string::npos) << name;
    }
    EXPECT_EQ(fake.requests().size(), 0u) << "a key with a control character was sent";
  }
  for (const std::string injected : {"\r\nX-Injected: yes", "\nX-Injected: yes", "\x1b[0m"}) {
    const std::size_t before = fake.requests().size();
    for (const std::string& name : roads_with_source) agent(road(name), fake.base_url(), {"LA_USER_AGENT=Agent/1" + injected});
    const std::vector<JsonValue> seen = fake.requests();
    ASSERT_EQ(seen.size(), before + 3);
    for (std::size_t i = before; i < seen.size(); ++i) {
      EXPECT_EQ(request_header(seen[i], "x-injected"), "") << json_text(seen[i], "path");
      EXPECT_EQ(request_header(seen[i], "user-agent").rfind("MirevolAgent/1.0.0 (+https://", 0), 0u)
          << request_header(seen[i], "user-agent");
    }
  }
}

// The service echoes the key in every text of its 200 answers, the search hit and page of the
// tools included: the key is masked wherever that text goes, so no printed line, no file of
// the package, no entry of its ZIP and no file name (the slug comes from the title) holds it.
TEST_F(KeySafety, AKeyEchoedInAnswersReachesNothingWritten) {
  const std::string analysis = "KEY结论正确：光反应发生在类囊体薄膜上，需要光照与色素参与，暗反应则在基质中进行，二者不可混淆。";
  const std::string section = R"({"name":"场所KEY","summary":"要点KEY","weight":3,"points":["**叶绿体KEY**：光合作用的场所（关联：暗反应KEY）","**光能**：KEY被色素吸收后转化为化学能"]})";
  const std::string question_list = R"([{"type":"single","stem":"KEY光反应发生在哪里？","options":["A. 类囊体KEY","B. 基质","C. 线粒体","D. 细胞核"],"answer":"A","analysis":")" + analysis +
                                    R"(","difficulty":"易","tags":["叶绿体KEY"]},{"type":"judge","stem":"KEY暗反应不需要光。","answer":["错误"],"analysis":")" + analysis + R"(","difficulty":"中","tags":["KEY"]}])";
  std::string everything = R"({"title":"KEY光合作用","subject":"生物KEY","category":"校内课程KEY","description":"KEY光合作用的过程",
    "chapters":[{"name":"光反应KEY","summary":"本章KEY","weight":3,"sections":[)" + section + R"(]},{"name":"暗反应KEY","summary":"本章KEY","weight":3,"sections":[)" + section + R"(]}],
    "sections":[{"chapter":"","section":"场所KEY","questions":)" + question_list + R"(}],
    "cases":[{"title":"温室KEY补光","background":"某温室KEY冬季光照不足。","scenario":"白天光照KEY只有夏季的四成。","analysis":"KEY先判断限制因素是光照。",
      "conclusion":"应补充红蓝光KEY。","quickNote":"KEY补光","difficulty":"中","tags":["光照KEY"],"questions":[{"stem":"限制因素KEY是什么？","answer":"光照强度KEY不足。"}]}],
    "plates":[{"name":"KEY光反应机制","lead":"KEY光能转化","points":["**光反应KEY**：类囊体上进行（关联：暗反应）"],"exam":["KEY场所"],"chapters":["光反应KEY"]}]})";
  for (auto at = everything.find("KEY"); at != std::string::npos; at = everything.find("KEY", at)) everything.replace(at, 3, kKey);
  JsonValue answer = JsonValue::object();
  json_set(answer, "content", everything);
  const std::string page = "https://example.org/" + kKey;
  std::vector<JsonValue> rules = {
      search_rule("", {tool_json(search_json({{"光合作用 " + kKey, page, kKey}}))}),
      fake_rule("/v1/tools/fetch", "", {tool_json(page_json("光合作用" + kKey, pasted_text() + kKey + "\n" + pasted_text()))}),
  };
  FakeDeepseek fake(R"({"rules": [)" + json_to_string(rules[0]) + "," + json_to_string(rules[1]) +
                    R"(, {"path": "/chat/completions", "responses": [)" + json_to_string(answer) + "]}]}");
  const std::vector<std::vector<std::string>> runs = {
      {"generate", "--topic", "光合作用", "--text", pasted_text(), "--cases", "1", "--out", "text", "--json"},
      {"generate", "--topic", "光合作用", "--web", "--pages", "1", "--cases", "1", "--out", "web", "--json"},
  };
  std::string printed;
  for (const std::vector<std::string>& args : runs) {
    ProcessResult r = agent(args, fake.base_url());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    printed += r.out + r.err;
    auto result = json_parse(r.out);
    ASSERT_TRUE(result.ok()) << r.out;
    const std::string root = json_text(*result, "root");
    EXPECT_EQ(agent({"verify", root, "--strict"}, fake.base_url()).status, 0) << root;
    // Masked where it stood, the text around it kept.
    const std::string library = slurp(dir_.path() / root / "content" / "library.json");
    EXPECT_NE(library.find("***光合作用"), std::string::npos) << library.substr(0, 400);
    const std::string zip = json_text(*result, "zip");
    ProcessResult unpacked = agent({"unpack", zip, "--out", args[args.size() - 2] + "-unpacked"}, fake.base_url());
    EXPECT_EQ(unpacked.status, 0) << zip << "\n" << unpacked.out << unpacked.err;
    printed += unpacked.out + unpacked.err;
  }
  EXPECT_EQ(printed.find(kKey), std::string::npos) << printed;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find(kKey), std::string::npos) << entry.path();
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(slurp(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 10u);
}

// With a key as short as "k", the system's own messages and hints keep every letter; only what
// the service sent (the body quoted in the details) is masked.
TEST_F(KeySafety, AShortKeyMasksOnlyWhatTheServiceSent) {
  FakeDeepseek fake(fake_script({
      fake_rule("/chat/completions", "", {{401, {}, R"({"error":"key k is wrong"})"}}),
      fake_rule("/v1/tools/search", "", {tool_status(401)}),
      fake_rule("/v1/tools/fetch", "", {tool_status(402)}),
      fake_rule("/busy/v1/tools/search", "", {{400, {}, "bad key k"}}),
      fake_rule("/busy/chat/completions", "", {{503, {}, "busy k"}}),
  }));
  struct Case {
    std::vector<std::string> args;
    std::string base;
    std::string error;  // code, message, hint and details as printed
  };
  const std::string b = fake.base_url();
  const std::vector<Case> cases = {
      {roads()[0], b,
       R"({"code":"LA008","details":{"body":"{\"error\":\"***ey *** is wrong\"}","status":401},"hint":"检查 DEEPSEEK_API_KEY 是否正确","message":"DeepSeek 请求失败：HTTP 401","retryable":false})"},
      {roads()[1], b,
       R"({"code":"LA007","details":[{"code":"LA007","error":"DeepSeek API Key 无效","ok":false,"provider":"deepseek","query":"操作系统 核心概念 原理"}],"hint":"检查 DEEPSEEK_API_KEY 是否正确配置","message":"DeepSeek API Key 无效","retryable":false})"},
      {{"generate", "--mock", "--topic", "操作系统", "--seed", "https://a.org/k", "--out", "out", "--json"}, b,
       R"({"code":"LA011","details":{"rejected":[{"message":"DeepSeek 账户余额不足","reason":"LA007","url":"https://a.org/k"}],"search":null},"hint":"换用更具体的主题、用 --url 指定输入源，或直接提供本地文件","message":"抓取完成但没有可用内容","retryable":false})"},
      {roads()[0], b + "/busy",
       R"({"code":"LA008","details":null,"hint":"适配层会自动重试；若持续失败，换用能力更强的模型","message":"DeepSeek HTTP 503","retryable":false})"},
      {roads()[1], b + "/busy",
       R"({"code":"LA008","details":[{"code":"LA008","error":"DeepSeek 工具服务请求失败：HTTP 400","ok":false,"provider":"deepseek","query":"操作系统 核心概念 原理"}],"hint":"适配层会自动重试；若持续失败，换用能力更强的模型","message":"DeepSeek 工具服务请求失败：HTTP 400","retryable":false})"},
  };
  for (const Case& c : cases) {
    ProcessResult r = agent(c.args, c.base, {"DEEPSEEK_API_KEY=k"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto doc = json_parse(r.out);
    ASSERT_TRUE(doc.ok() && json_get(*doc, "error")) << r.out;
    EXPECT_EQ(json_to_string(*json_get(*doc, "error")), c.error);
  }
}

// An address with user information, as a seed, a --url or a --source with its scheme in any
// case, is refused before any request and never printed; a search hit that has some is
// neither fetched nor shown.
TEST_F(KeySafety, UserInformationInASourceAddressIsRefusedUnnamed) {
  FakeDeepseek fake(fake_script({
      search_rule("", {tool_json(search_json({{"操作系统", "https://bob:S3CRET@a.org/os", ""}, {"操作系统", "https://b.org/os", ""}}))}),
      fetch_rule("https://b.org/os", {tool_json(page_json("操作系统", "操作系统负责进程调度与内存管理。" + page_filler(1, 600)))}),
      fake_rule("/page", "", {served("text/plain", pasted_text())}),
  }));
  const std::string page = fake.base_url() + "/page";
  const std::vector<std::vector<std::string>> refused = {
      {"generate", "--mock", "--topic", "操作系统", "--url", "https://alice:S3CRET@example.org/notes", "--json"},
      {"generate", "--mock", "--topic", "操作系统", "--seed", "https://alice:S3CRET@example.org/notes", "--json"},
      {"generate", "--mock", "--topic", "操作系统", "--web", "--seed", "ALICE:S3CRET@example.org/notes", "--json"},
      {"generate", "--mock", "--source", page, "--url", "https://alice:S3CRET@example.org/", "--json"},
      {"generate", "--mock", "--source", page, "--source", "HTTPS://ALICE:S3CRET@example.org/notes", "--json"},
      {"extract", "--source", page, "--source", "HTTPS://ALICE:S3CRET@example.org/notes", "--json"},
      {"extract", "--source", "Ftp://alice:S3CRET@example.org/notes", "--json"},
  };
  for (const std::vector<std::string>& args : refused) {
    ProcessResult r = agent(args, fake.base_url());
    EXPECT_EQ(r.status, 1) << args[args.size() - 2] << "\n" << r.out << r.err;
    EXPECT_EQ(error_member(r.out, "code"), "LA005") << r.out;
    EXPECT_EQ(error_member(r.out, "message"), "禁止在 URL 中携带账号密码") << r.out;
    EXPECT_EQ((r.out + r.err).find("S3CRET"), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(fake.requests().size(), 0u) << "a request was made before the address was refused";

  ProcessResult searched = agent({"generate", "--mock", "--web", "--topic", "操作系统", "--out", "out", "--json"}, fake.base_url());
  ASSERT_EQ(searched.status, 0) << searched.out << searched.err;
  auto result = json_parse(searched.out);
  ASSERT_TRUE(result.ok() && json_get(*result, "web")) << searched.out;
  EXPECT_EQ(json_to_string(*json_get(*json_get(*result, "web"), "rejected")),
            R"([{"message":"禁止在 URL 中携带账号密码","reason":"LA005","url":"https://a.org/os"}])");
  EXPECT_EQ(searched.out.find("S3CRET"), std::string::npos);
  for (const JsonValue& request : fake.requests()) EXPECT_EQ(json_text(request, "body").find("S3CRET"), std::string::npos);

  ProcessResult upper = agent({"extract", "--source", "HTTP://" + page.substr(7), "--json"}, fake.base_url());
  EXPECT_EQ(upper.status, 0) << upper.out << upper.err;
  EXPECT_NE(upper.out.find("\"method\": \"http\""), std::string::npos) << upper.out;
}

}  // namespace
}  // namespace la
