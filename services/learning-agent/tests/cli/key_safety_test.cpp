// The DeepSeek key through the real binary against the scripted fake service: it never goes
// out over plain http to another machine or beside user information in the address, and no
// answer the service sends, whatever its status, brings it back into what the agent prints.
#include <gtest/gtest.h>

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
  ProcessResult agent(std::vector<std::string> args, const std::string& base_url) {
    args.insert(args.begin(), AGENT_BIN);
    ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.timeout_seconds = 120;
    opts.env = {"DEEPSEEK_API_KEY=" + kKey, "DEEPSEEK_BASE_URL=" + base_url, "DEEPSEEK_RETRIES=1",
                "TMPDIR=" + dir_.path().string()};
    return run_process(args, opts);
  }
  // Both roads that send the key: the chat model (pasted text) and the web search (a topic alone).
  static std::vector<std::vector<std::string>> roads() {
    return {{"generate", "--topic", "光合作用", "--text", pasted_text(), "--out", "out", "--json"},
            {"generate", "--topic", "操作系统", "--web", "--out", "out", "--json"}};
  }
  ScratchDir dir_{"key-safety"};
};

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

}  // namespace
}  // namespace la
