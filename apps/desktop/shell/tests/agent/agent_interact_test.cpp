// Interactive sessions through the page's road, with a scripted fake agent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <regex>

#include "agent/agent_interact.h"
#include "fake_agent.h"
#include "shell_fixture.h"

namespace mirevol::shelltest {
namespace {

namespace fs = std::filesystem;

// A long pause in a fake agent that does not hold the agent's output open: killing the agent
// then ends its output, as it does for the real agent.
const std::string kSleepsAside = "sleep 30 >/dev/null 2>&1\n";

// Tests send messages as the page would and watch what comes back: the answer itself, the events
// the shell recorded and the hub's table of sessions. Output is relayed by readers running beside
// the test, so the tests poll with eventually before they look at a result that a reader brings
// about.
class InteractTest : public ShellTest {
 protected:
  // Shared by the successive fake agents of a test that loops over cases.
  TempDir agent_dir;
  // The application ignores SIGPIPE (platform/run.cpp); so does this test program.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // Also cleans up after a test that gave up at a failed ASSERT with its session still live.
  void TearDown() override {
    // No reader may outlive the fake shell it emits to.
    if (auto hub = shell.managed().get<InteractHub>()) {
      // Stopping comes before the wait below: an agent asleep for 30 seconds would otherwise hold
      // its session, and so its reader, for that long.
      stop_interact_sessions(*hub);
      EXPECT_TRUE(eventually([&] { return hub->running_readers() == 0; })) << "a session's reader is still running";
    }
  }

  json call(const std::string& cmd, const json& args) { return route(page_message(cmd, args)); }
  // Members of extra replace the defaults of the same name and add the others: {"mock", false}
  // turns the mock off, while {"note", "n"} joins the three members already there.
  json start(json extra = json::object()) {
    json args = {{"topic", "网络"}, {"sources", json::array()}, {"mock", true}};
    args.update(extra);
    return call("la_interact_start", args);
  }
  // Needs the hub to be managed already, which TearDown does not take for granted.
  size_t live_sessions() {
    return shell.managed().get<InteractHub>()->with_table([](auto& t) { return t.size(); });
  }
  // The lines relayed for one session.
  std::vector<std::string> lines_of(const std::string& id) {
    std::vector<std::string> lines;
    // Events of other sessions are checked too before they are passed over, so a stray event of
    // another name or with an extra member fails whichever test polls here.
    for (const auto& [event, payload] : shell.events_so_far()) {
      EXPECT_EQ(event, "la://interact");
      EXPECT_EQ(payload.size(), 2u) << payload.dump();
      if (payload["sessionId"] == id) lines.push_back(payload["line"]);
    }
    return lines;
  }
  // The lines of a session once it is gone from the hub and its reader has ended, so that no
  // line can still come.
  std::vector<std::string> finished_lines(const std::string& id) {
    const auto hub = shell.managed().get<InteractHub>();
    // An empty table is not enough: after a cancel the session is gone at once, while its reader
    // may still be ending. The count covers the whole hub, so a test must have no second session
    // running when it calls this.
    EXPECT_TRUE(eventually([&] { return live_sessions() == 0 && hub->running_readers() == 0; }))
        << "the session did not end";
    return lines_of(id);
  }
};

TEST_F(InteractTest, ASessionRelaysRepliesAndEndsWithTheFiles) {
  // Each read -r holds the script until a reply arrives, so the question cannot come before the
  // confirm. The line of blanks must not reach the page, which leaves three relayed lines and the
  // closing one.
  FakeAgent agent(agent_dir.path(), R"(echo '{"type":"outline","preview":[]}'
read -r reply; printf '%s\n' "$reply" > "$rec/stdin"
echo '{"type":"question","qid":"ch1"}'
read -r reply; printf '%s\n' "$reply" >> "$rec/stdin"
echo '   '
echo '{"type":"result","ok":true}'
)" + kWritesAppFiles);
  const json started = start();
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  const std::string id = started["value"]["sessionId"];
  const std::string out_dir = started["value"]["outDir"];
  // An id int-7 goes with a folder run-int-7.
  EXPECT_EQ(fs::path(out_dir).filename().string(), "run-" + id) << "the id and the folder carry one number";
  EXPECT_TRUE(std::regex_match(id, std::regex("int-[0-9]+")));

  // The count stays at 1 until the reply is sent, because the agent is waiting in its first read;
  // polling cannot miss it.
  ASSERT_TRUE(eventually([&] { return lines_of(id).size() == 1; }));
  EXPECT_EQ(call("la_interact_reply", {{"sessionId", id}, {"message", {{"type", "confirm"}, {"accepted", true}}}}),
            json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(eventually([&] { return lines_of(id).size() == 2; }));
  EXPECT_EQ(call("la_interact_reply",
                 {{"sessionId", id}, {"message", {{"type", "answer"}, {"qid", "ch1"}, {"choice", "ok"}}}})["ok"],
            true);

  const auto lines = finished_lines(id);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"type":"outline","preview":[]})");
  EXPECT_EQ(lines[1], R"({"type":"question","qid":"ch1"})");
  EXPECT_EQ(lines[2], R"({"type":"result","ok":true})");
  // The closing line is made by the shell, not by the agent, and carries the text of both files.
  // Its outDir is the app folder inside the run folder, whereas the answer to the start gave the
  // run folder itself.
  EXPECT_EQ(lines[3], json({{"dataText", R"(window.BANK={"x":1};)"},
                            {"kbText", R"(window.KB={"y":2};)"},
                            {"outDir", out_dir + "/app"},
                            {"type", "done"}})
                          .dump());
  // A reply reaches the agent as one line of compact JSON. The keys are in alphabetical order
  // because json keeps them sorted, hence accepted before type.
  EXPECT_EQ(read_file(agent.record() / "stdin"),
            "{\"accepted\":true,\"type\":\"confirm\"}\n{\"choice\":\"ok\",\"qid\":\"ch1\",\"type\":\"answer\"}\n");
  EXPECT_EQ(agent.cwd(), out_dir);

  EXPECT_EQ(call("la_interact_reply", {{"sessionId", id}, {"message", {{"type", "answer"}}}})["error"],
            "交互会话已结束");
}

// Without an error line from the agent and without usable files, the session closes with an error
// line of its own. An error line from the agent takes the place of any closing line, even when the
// files were written.
TEST_F(InteractTest, HowASessionEnds) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;  // what the page gets; "{final-error}" for the final error line
  } cases[] = {
      {"only blank lines and no files", "echo; echo '  '; printf '\\t\\r\\n'; echo gone >&2", {"{final-error}"}},
      {"an empty data.js", "echo hi\n: > \"$app/data.js\"; printf 'k' > \"$app/kb.js\"; echo gone >&2",
       {"hi", "{final-error}"}},
      {"an error line, more lines, no files",
       R"(echo '{"type":"error","error":{"code":"LA003","message":"x"}}'
echo after
echo '{"type":"progress"}')",
       {R"({"type":"error","error":{"code":"LA003","message":"x"}})", "after", R"({"type":"progress"})"}},
      {"an error line although the files are there", kWritesAppFiles + R"(echo '{"type":"error"}')",
       {R"({"type":"error"})"}},
      {"a line without end stops the agent", "echo '{\"type\":\"outline\"}'\necho gone >&2\nexec tr '\\0' x < /dev/zero",
       {R"({"type":"outline"})", "{too-long}"}},
      {"killed, the exit status is not read", "echo '{\"type\":\"outline\"}'\necho gone >&2\nkill -KILL $$",
       {R"({"type":"outline"})", "{final-error}"}},
  };
  // The detail is what the agent wrote to standard error, its line end included.
  const std::string final_error =
      json({{"detail", "gone\n"}, {"message", "生成结束但没有找到产物"}, {"type", "error"}}).dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent agent(agent_dir.path(), c.body);
    const json started = start();
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    const std::string id = started["value"]["sessionId"];
    std::vector<std::string> want = c.lines;
    for (auto& line : want) {
      if (line == "{final-error}") line = final_error;
      if (line == "{too-long}") {
        // This agent would write x without end, so the session finishing at all shows that it was
        // stopped. The message is the one for a long line, not the one for missing files.
        line = json({{"detail", "gone\n"}, {"message", kLineTooLongText}, {"type", "error"}}).dump();
      }
    }
    // Waiting for the end here also empties the hub for the next case, which counts sessions
    // again.
    EXPECT_EQ(finished_lines(id), want);
  }
}

TEST_F(InteractTest, CancelStopsTheChildAndIsQuietAfterwards) {
  // The process id is written before the outline, so the file is complete once that line has been
  // relayed. The app files would come only after the sleep, which the cancel cuts short.
  FakeAgent agent(agent_dir.path(), "echo $$ > \"$rec/pid\"\necho '{\"type\":\"outline\"}'\n" + kSleepsAside + kWritesAppFiles);
  const json started = start();
  const std::string id = started["value"]["sessionId"];
  ASSERT_TRUE(eventually([&] { return lines_of(id).size() == 1; }));
  const int pid = std::stoi(read_file(agent.record() / "pid"));

  // Cancelling again, or cancelling an id the hub does not hold, gives the same answer as the
  // first cancel.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("la_interact_cancel", {{"sessionId", id}}), json({{"ok", true}, {"value", nullptr}})) << i;
  }
  EXPECT_EQ(call("la_interact_cancel", {{"sessionId", "int-1"}}), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(live_sessions(), 0u);
  // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
  // has waited for would still count as existing, so a failure here shows the wait was done too.
  // There is no polling: it must hold once the cancel has answered.
  EXPECT_NE(::kill(pid, 0), 0) << "the child was killed and reaped";
  EXPECT_EQ(finished_lines(id), std::vector<std::string>{R"({"type":"outline"})"}) << "no final line";
  EXPECT_EQ(call("la_interact_reply", {{"sessionId", id}, {"message", 1}})["error"], "交互会话已结束");
}

// A reply larger than the pipe to an agent that never reads: the call returns at once, its write
// waits off the calling thread, and a cancel gets through and fails it.
TEST_F(InteractTest, AReplyToAnAgentThatDoesNotReadHoldsNeitherTheCallerNorTheCancel) {
  FakeAgent agent(agent_dir.path(), "echo '{\"type\":\"outline\"}'\nexec sleep 30");
  const json started = start();
  const std::string id = started["value"]["sessionId"];
  ASSERT_TRUE(eventually([&] { return lines_of(id).size() == 1; }));
  // The text is 1 << 20 = 1,048,576 bytes, while a Linux pipe holds 64 KiB by default, so the
  // write cannot finish unless the agent reads.
  const json long_reply = page_message(
      "la_interact_reply", {{"sessionId", id}, {"message", {{"type", "answer"}, {"text", std::string(1 << 20, 'x')}}}});
  auto sent = std::async(std::launch::async, [&] { send(long_reply); });
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the reply blocked its caller";
  // The queued write runs, and waits for the agent.
  std::thread writer([&] { shell.join_tasks(); });
  // Gives the write time to fill the pipe and get stuck; the cancel must arrive while it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(answers.envelopes.empty()) << "written although nothing reads";
  auto cancelled = std::async(std::launch::async, [&] { send(page_message("la_interact_cancel", {{"sessionId", id}})); });
  EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the cancel waited";
  writer.join();
  // The cancel's answer and the reply's failure, in either order.
  std::vector<json> got = settle();
  // Sorting by text makes the order fixed: {"error"... comes before {"ok"... whichever answer
  // arrived first.
  std::sort(got.begin(), got.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(got, (std::vector<json>{{{"error", "交互会话已结束"}, {"ok", false}}, {{"ok", true}, {"value", nullptr}}}));
}

TEST_F(InteractTest, WritingToAChildThatStoppedReadingFailsTheReply) {
  // Standard input is closed before the outline is printed, so once the line is seen the pipe has
  // no reader. The sleep keeps the session live, so that the reply fails in the write and not
  // because the session has ended. With SIGPIPE ignored in SetUp, the write returns an error
  // instead of ending the test program.
  FakeAgent agent(agent_dir.path(), "exec 0<&-\necho '{\"type\":\"outline\"}'\n" + kSleepsAside);
  const json started = start();
  const std::string id = started["value"]["sessionId"];
  ASSERT_TRUE(eventually([&] { return lines_of(id).size() == 1; }));
  const json reply = call("la_interact_reply", {{"sessionId", id}, {"message", {{"type", "confirm"}}}});
  EXPECT_EQ(reply["error"], "写入生成器失败：Broken pipe");
  call("la_interact_cancel", {{"sessionId", id}});
}

TEST_F(InteractTest, CommandLineAndEnvironment) {
  // {run} stands for the run folder, whose name is known only once the session has started.
  const std::string tail_args = "--out={run}|--emit=app|--app-dir={run}/app|--json-progress|--force";
  struct Case {
    const char* name;
    json args;
    std::string argv;
  } cases[] = {
      {"blank sources and a blank draft: no source at all", {{"sources", {" "}}, {"draftText", "  "}},
       "interact|--topic=网络|--mock|" + tail_args},
      {"mock and web: only mock; zero counts left out",
       {{"web", true}, {"perSection", 0}, {"questionCount", 12}, {"maxSections", 0}},
       "interact|--topic=网络|--mock|--questions=12|" + tail_args},
      {"draft and note", {{"draftText", "d"}, {"note", "n"}, {"mock", false}},
       "interact|--topic=网络|--source={run}/topic-source.md|--source={run}/adjust-note.md|" + tail_args},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent agent(agent_dir.path(), "");
    json args = c.args;
    // The padded key must arrive trimmed, and in the environment alone: the checks below look for
    // it in the arguments and the relayed lines.
    args["apiKey"] = " sk-INTERACT-SECRET ";
    const json started = start(args);
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    const std::string id = started["value"]["sessionId"];
    // Called for the wait: the agent has ended before its recorded arguments and environment are
    // read.
    finished_lines(id);
    const std::string run = started["value"]["outDir"];
    std::string have;
    for (const auto& a : agent.argv()) have += (have.empty() ? "" : "|") + a;
    EXPECT_EQ(have, std::regex_replace(c.argv, std::regex("\\{run\\}"), run));
    const auto env = agent.env();
    EXPECT_EQ(env.at("DEEPSEEK_API_KEY"), "sk-INTERACT-SECRET");
    EXPECT_EQ(env.count("LA_MAX_SECTIONS"), 0u);
    EXPECT_EQ(have.find("SECRET"), std::string::npos);
    for (const auto& line : lines_of(id)) EXPECT_EQ(line.find("SECRET"), std::string::npos);
  }
}

TEST_F(InteractTest, StartFailures) {
  FakeAgent agent(agent_dir.path(), "");
  EXPECT_EQ(start({{"topic", "\t"}})["error"], "请填写学习主题");
  // Checked before the next start, which has a topic and so gets further: a blank topic must be
  // refused before any folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / "mirevol-agent"));
  ::chmod(agent.bin().c_str(), 0644);
  // Mode 0644 has no execute bit, so the system refuses to run the file, even for root.
  EXPECT_EQ(start()["error"], "无法启动交互式生成器：Permission denied");
  EXPECT_EQ(live_sessions(), 0u);
}

// A start that ends off the event loop after the application stopped its sessions: its agent is
// stopped there and then, not left writing into a run folder nobody reads.
TEST_F(InteractTest, AStartAfterTheSessionsWereStoppedKeepsNoSession) {
  FakeAgent agent(agent_dir.path(), "echo '{\"type\":\"outline\"}'\nexec sleep 30");
  const auto hub = shell.managed().get<InteractHub>();
  // The hub exists before any session does, so it can be stopped first; the start that follows
  // must find it stopped.
  stop_interact_sessions(*hub);
  EXPECT_EQ(start()["error"], kSessionEndedText);
  EXPECT_EQ(live_sessions(), 0u);
  EXPECT_EQ(hub->running_readers(), 0u) << "no output is relayed";
}

}  // namespace
}  // namespace mirevol::shelltest
