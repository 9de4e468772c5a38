// The build's real mirevol-agent behind la_generate and an interactive session, in mock mode; the
// page's own reader (AGENT.parseAppData, under Node) must accept what comes back.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "agent/agent_interact.h"
#include "fake_agent.h"
#include "shell_fixture.h"
#include "util/child_process.h"

namespace mirevol::shelltest {
namespace {

namespace fs = std::filesystem;

// Reaches the agent twice, as apiKey and inside sourceAuth. expect_no_secret_in_runs searches for
// its middle part, so a change here needs the same change there.
const char kSecret[] = "sk-E2E-SECRET-31337";

// Each test sends commands through route() to the agent binary of this build and hands the
// returned texts to Node, so a mismatch between the agent's output and the page's parser shows up
// here.
class RealAgentTest : public ShellTest {
 protected:
  TempDir work;
  // Enough material for the agent to accept it (it wants a few hundred characters of content).
  const fs::path notes = fs::path(MIREVOL_SHELL_TESTS_DIR) / "fixtures" / "agent-notes.md";

  // With SIGPIPE ignored, a write to an agent that has already ended returns an error instead of
  // killing the test process.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("MIREVOL_AGENT_BIN", MIREVOL_AGENT_PATH, 1);
  }
  void TearDown() override {
    // A test that leaves early on a failed ASSERT may still have a session open; stopping it here
    // keeps its agent from outliving the test.
    stop_interact_sessions(*shell.managed().get<InteractHub>());
    ::unsetenv("MIREVOL_AGENT_BIN");
  }

  // sourceAuth is JSON text inside a string, not a nested object, so its quotes and closing braces
  // are put together by hand around the secret.
  json args() const {
    return {{"topic", "计算机网络"}, {"sources", {notes.string()}}, {"mock", true},
            {"apiKey", kSecret},     {"sourceAuth", std::string(R"({"h":{"token":")") + kSecret + "\"}}"}};
  }

  // The page's parse of the two texts under Node: {chapters, questions, plates}, or the error.
  json parse_on_page(const std::string& data_text, const std::string& kb_text) {
    write_file(work.path() / "data.js", data_text);
    write_file(work.path() / "kb.js", kb_text);
    // Under node -e there is no script path, so process.argv[1] is already the first extra
    // argument: the web folder, then data.js, then kb.js.
    const std::string script =
        "const fs = require('fs');"
        "const { loadPage } = require(process.argv[1] + '/tests/helpers/page');"
        "const { bank, kb } = loadPage().AGENT.parseAppData(fs.readFileSync(process.argv[2], 'utf8'),"
        " fs.readFileSync(process.argv[3], 'utf8'));"
        "console.log(JSON.stringify({ chapters: bank.chapters.length, questions: bank.questions.length,"
        " plates: kb.plates.length }));";
    ChildSpec spec;
    spec.argv = {"node", "-e", script, MIREVOL_WEB_DIR, (work.path() / "data.js").string(),
                 (work.path() / "kb.js").string()};
    auto node = ChildProcess::start(spec);
    if (!node) return {{"error", "node: " + node.error()}};
    std::string out, err;
    // Both streams are read out before wait(): a child blocked on a full pipe would not exit, and
    // the wait would not return.
    read_child_output(*node, [&](std::string_view s) { out += s; return true; }, [&](std::string_view s) { err += s; });
    if (!node->wait().success()) return {{"error", err}};
    return json::parse(out);
  }

  // Runs an interactive session, confirming the outline and answering every question, to its
  // last line ("done" or "error").
  json interact_to_done(const json& a, std::string* out_dir = nullptr, std::vector<std::string>* kinds = nullptr) {
    // Events of earlier runs on the same shell are stepped over; the topics test runs several
    // sessions in one fixture.
    const size_t first = shell.events_so_far().size();
    const json started = route({{"cmd", "la_interact_start"}, {"args", a}});
    if (!started["ok"].get<bool>()) return started;
    const std::string id = started["value"]["sessionId"];
    if (out_dir) *out_dir = started["value"]["outDir"];
    size_t seen = first;
    json done;
    // The condition is tried repeatedly, so the position in the event list lives outside it. Each
    // event is then handled once and no reply is sent twice.
    const bool ended = eventually([&] {
      const auto events = shell.events_so_far();
      for (; seen < events.size(); ++seen) {
        const auto& [event, payload] = events[seen];
        if (event != "la://interact" || payload["sessionId"] != id) continue;
        // The payload carries the agent's line as text, so it takes a second parse to reach its
        // fields.
        const json line = json::parse(payload["line"].get<std::string>());
        const std::string type = line["type"];
        // Progress lines are left out of `kinds` because their number varies; what remains is the
        // order of the session's steps.
        if (type != "progress" && kinds) kinds->push_back(type);
        json reply;
        if (type == "outline") reply = {{"type", "confirm"}, {"accepted", true}};
        if (type == "question") reply = {{"type", "answer"}, {"qid", line["qid"]}, {"choice", "ok"}};
        // A fresh json value is null, so lines other than an outline or a question send nothing
        // back.
        if (!reply.is_null()) {
          const json r = route({{"cmd", "la_interact_reply"}, {"args", {{"sessionId", id}, {"message", reply}}}});
          // EXPECT and not ASSERT: a fatal assertion returns without a value, which this bool
          // lambda cannot do.
          EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        }
        if (type == "done" || type == "error") done = line;
      }
      return !done.is_null();
    });
    EXPECT_TRUE(ended) << "the session came to no end";
    return done;
  }

  // The subject's title in the page's own parse of data.js.
  std::string bank_title(const std::string& data_text, const std::string& kb_text) {
    write_file(work.path() / "title.js", data_text);
    write_file(work.path() / "title-kb.js", kb_text);
    // The title is written without a line feed, so it can be compared with the topic exactly. A
    // missing title comes out as the word "undefined" and fails that comparison.
    const std::string script =
        "const fs = require('fs');"
        "const { loadPage } = require(process.argv[1] + '/tests/helpers/page');"
        "const { bank } = loadPage().AGENT.parseAppData(fs.readFileSync(process.argv[2], 'utf8'),"
        " fs.readFileSync(process.argv[3], 'utf8'));"
        "process.stdout.write(String(bank.meta && bank.meta.title));";
    ChildSpec spec;
    spec.argv = {"node", "-e", script, MIREVOL_WEB_DIR, (work.path() / "title.js").string(),
                 (work.path() / "title-kb.js").string()};
    auto node = ChildProcess::start(spec);
    // Failures come back as text too: they differ from the topic, and the caller's comparison
    // prints them.
    if (!node) return "node: " + node.error();
    std::string out, err;
    read_child_output(*node, [&](std::string_view s) { out += s; return true; }, [&](std::string_view s) { err += s; });
    if (!node->wait().success()) return "node failed: " + err;
    return out;
  }

  // Looks through the regular files in the run folders, whichever run wrote them; call it after
  // the runs under test have ended.
  void expect_no_secret_in_runs() {
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "mirevol-agent")) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(read_file(e.path()).find("E2E-SECRET"), std::string::npos) << e.path();
    }
  }
};

// A failed ASSERT leaves this helper but not the calling test. It guards the lookups below, since
// an error object has no counts.
void expect_a_subject(const json& parsed) {
  ASSERT_FALSE(parsed.contains("error")) << parsed.dump();
  EXPECT_GT(parsed["chapters"].get<int>(), 0);
  EXPECT_GT(parsed["questions"].get<int>(), 0);
  EXPECT_GT(parsed["plates"].get<int>(), 0);
}

TEST_F(RealAgentTest, OneShotGenerationGivesTheAppFilesAndProgress) {
  const json answer = route({{"cmd", "la_generate"}, {"args", args()}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const json& v = answer["value"];
  EXPECT_TRUE(v["slug"].is_string()) << v["slug"];
  EXPECT_TRUE(v["stats"].is_object()) << v["stats"];
  expect_a_subject(parse_on_page(v["dataText"], v["kbText"]));

  size_t progress = 0;
  for (const auto& [event, payload] : shell.events_so_far()) {
    // Fatal because the next line reads the payload as a string, and an interactive event carries
    // an object instead.
    ASSERT_EQ(event, "la://progress");
    EXPECT_EQ(json::parse(payload.get<std::string>())["type"], "progress");
    ++progress;
  }
  EXPECT_GT(progress, 2u);
  expect_no_secret_in_runs();
}

// The failure text is built from the event's code, message and hint, as "[code] message（hint）".
TEST_F(RealAgentTest, TheAgentsErrorEventBecomesTheFailureText) {
  json a = args();
  a["sources"] = {(work.path() / "missing.md").string()};
  const json answer = route({{"cmd", "la_generate"}, {"args", a}});
  ASSERT_FALSE(answer["ok"].get<bool>());
  const std::string error = answer["error"];
  EXPECT_TRUE(error.starts_with("[LA004] ")) << error;
  // The full-width bracket right after the file name shows that the message ends there and the
  // hint follows.
  EXPECT_NE(error.find("missing.md（"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("）")) << error;
}

TEST_F(RealAgentTest, InteractiveSessionFromOutlineToDone) {
  std::string out_dir;
  std::vector<std::string> kinds;
  const json done = interact_to_done(args(), &out_dir, &kinds);
  ASSERT_EQ(done["type"], "done") << done.dump();
  // The shortest accepted session is outline, question, result, done. This bound also keeps the
  // index lookups below inside the vector.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds.front(), "outline");
  EXPECT_EQ(kinds[1], "question");
  EXPECT_EQ(kinds[kinds.size() - 2], "result");
  // The session's start answer names the run folder; the final line names the app folder inside
  // it.
  EXPECT_EQ(done["outDir"], out_dir + "/app");
  expect_a_subject(parse_on_page(done["dataText"], done["kbText"]));
  expect_no_secret_in_runs();
}

// A topic that looks like an option is still the topic, in one-shot and interactive runs alike:
// the subject carries it as its title, and the agent neither refuses it nor reads it as a switch.
TEST_F(RealAgentTest, TopicsThatLookLikeOptionsStayTopics) {
  // The values resemble a short option, a bare switch and an option with its own value. The last
  // holds a second equals sign, which must stay part of the topic.
  for (const std::string topic : {"-网络基础", "--web", "--title=改名"}) {
    SCOPED_TRACE(topic);
    json a = args();
    a["topic"] = topic;
    const json answer = route({{"cmd", "la_generate"}, {"args", a}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(bank_title(answer["value"]["dataText"], answer["value"]["kbText"]), topic);
    const json done = interact_to_done(a);
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(bank_title(done["dataText"], done["kbText"]), topic);
  }
}

}  // namespace
}  // namespace mirevol::shelltest
