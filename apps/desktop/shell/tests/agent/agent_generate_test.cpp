// la_generate through the page's road, with a scripted fake agent.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "agent/agent_generate.h"
#include "bounded_child.h"
#include "fake_agent.h"
#include "shell_fixture.h"
#include "util/json_text.h"

namespace mirevol::shelltest {
namespace {

namespace fs = std::filesystem;

// A test sends la_generate through route(), a fake agent script stands in for the generator, and
// the test then inspects the answer, what the agent recorded and the run folder. The script lives
// in agent_dir, apart from the shell's data folder, so it does not appear among the run's files.
class GenerateTest : public ShellTest {
 protected:
  TempDir agent_dir;

  json generate(const json& args) { return route(page_message("la_generate", args)); }
  // The spaces around the topic are deliberate: the expected command lines and answers hold it
  // trimmed.
  static json base_args() { return {{"topic", " 数据结构 "}, {"sources", json::array()}, {"mock", true}}; }
  fs::path runs() const { return dir.path() / "mirevol-agent"; }
  // The only run folder.
  fs::path run_folder() const {
    // Meant for tests that make one run. The count is an EXPECT because a function with a return
    // value cannot use ASSERT; with no folder found the caller gets an empty path.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(runs())) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
  }
};

// Checks the whole argument list in order, not single options, so a moved, added or dropped
// argument fails. The files beside app/ are checked too: a draft, note or outline leaves one
// exactly when its path is on the command line.
TEST_F(GenerateTest, CommandLineFollowsTheArguments) {
  const std::string tail_args = "--out={run}|--emit=app|--app-dir={run}/app|--json-progress|--force";
  struct Case {
    const char* name;
    json args;  // merged over base_args()
    std::string argv;  // '|'-separated, {run} for the run folder
    std::vector<std::string> files;  // run-folder entries besides app/
  } cases[] = {
      {"blank sources and a draft: the draft becomes the only source",
       {{"sources", {" ", ""}}, {"draftText", "  草稿\n"}},
       "generate|--topic=数据结构|--source={run}/topic-source.md|--mock|" + tail_args, {"topic-source.md"}},
      {"a real source: the draft is ignored",
       {{"sources", {"  /notes/a.md ", " "}}, {"draftText", "草稿"}},
       "generate|--topic=数据结构|--source=/notes/a.md|--mock|" + tail_args, {}},
      {"a note of white space only", {{"sources", {"a.md"}}, {"note", " \n\u3000"}},
       "generate|--topic=数据结构|--source=a.md|--mock|" + tail_args, {}},
      {"draft and note: the note comes last",
       {{"draftText", "草稿"}, {"note", "多出题"}},
       "generate|--topic=数据结构|--source={run}/topic-source.md|--source={run}/adjust-note.md|--mock|" + tail_args,
       {"adjust-note.md", "topic-source.md"}},
      {"mock and web: only mock", {{"web", true}}, "generate|--topic=数据结构|--mock|" + tail_args, {}},
      {"web without mock", {{"web", true}, {"mock", false}}, "generate|--topic=数据结构|--web|" + tail_args, {}},
      {"counts of zero are left out",
       {{"perSection", 0}, {"questionCount", 0}, {"caseCount", 0}, {"maxSections", 0}},
       "generate|--topic=数据结构|--mock|" + tail_args, {}},
      {"counts in their order",
       {{"caseCount", 3}, {"questionCount", 40}, {"perSection", 5}, {"maxSections", 9}},
       "generate|--topic=数据结构|--mock|--per-section=5|--questions=40|--cases=3|" + tail_args, {}},
      {"a null outline", {{"outline", nullptr}}, "generate|--topic=数据结构|--mock|" + tail_args, {}},
      {"an outline", {{"outline", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}},
       "generate|--topic=数据结构|--mock|--outline={run}/outline.json|" + tail_args, {"outline.json"}},
      {"values that look like options stay values",
       {{"topic", "--force"}, {"sources", {"-rf", "--out=/etc"}}},
       "generate|--topic=--force|--source=-rf|--source=--out=/etc|--mock|" + tail_args, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own data folder and shell, so files of an earlier case cannot appear in
    // this run.
    TempDir data;
    FakeShell one(data.path());
    FakeAgent agent(agent_dir.path(), kWritesAppFiles);
    json args = base_args();
    // update() replaces whole top-level values: a case's sources take the place of the empty
    // array, and mock can be turned off.
    args.update(c.args);
    Answers got;
    // The fixture's route() would use the fixture's shell, so the call is made by hand against
    // this case's own.
    route_page_call(one, host, *read_page_call(page_message("la_generate", args)), "main", true,
                    make_responder("la_generate", got.sink()));
    // The answer comes from a task, so the tasks must have ended before the envelopes are counted.
    one.join_tasks();
    ASSERT_EQ(got.envelopes.size(), 1u);
    ASSERT_TRUE(got.envelopes[0]["ok"].get<bool>()) << got.envelopes[0].dump();
    const std::string run = got.envelopes[0]["value"]["outDir"];
    // The run folder's name is known only from the answer, so the placeholder is filled in after
    // the run.
    std::string want = std::regex_replace(c.argv, std::regex("\\{run\\}"), run);
    // Each argument is joined with a bar in front; starting both sides with the binary's path
    // accounts for the first bar.
    std::string have = agent.bin().string();
    for (const auto& a : agent.argv()) have += "|" + a;
    EXPECT_EQ(have, agent.bin().string() + "|" + want);
    EXPECT_EQ(agent.cwd(), run) << "the native agent runs in its run folder";

    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(run)) {
      if (e.path().filename() != "app") entries.push_back(e.path().filename().string());
    }
    // Directory order is unspecified. The names in a case's `files` must therefore be listed in
    // sorted order as well.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.files);
  }
}

TEST_F(GenerateTest, WrittenFilesHoldWhatThePageSent) {
  FakeAgent agent(agent_dir.path(), kWritesAppFiles);
  json args = base_args();
  // The draft has outer spaces and a CRLF, and the outline's keys are out of order, to show which
  // text is kept byte for byte and which is written anew.
  args.update({{"draftText", "  第一行\r\n第二行 "}, {"note", "再难一点"}, {"outline", {{"z", 1}, {"a", {3, "二"}}}}});
  const json answer = generate(args);
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const fs::path run = run_folder();
  EXPECT_EQ(read_file(run / "topic-source.md"), "  第一行\r\n第二行 ");
  // The note gets a heading of its own, while the draft above is stored untrimmed although blank
  // drafts are judged by their trimmed text.
  EXPECT_EQ(read_file(run / "adjust-note.md"), "# 内容调整要求\n\n再难一点");
  // The outline is serialized again: compact, with sorted keys, so "a" comes before "z" although
  // the page sent "z" first.
  EXPECT_EQ(read_file(run / "outline.json"), R"({"a":[3,"二"],"z":1})");
  EXPECT_EQ(run.filename().string().rfind("run-", 0), 0u);
}

TEST_F(GenerateTest, EnvironmentCarriesTheTrimmedSecretsAndNothingElseDoes) {
  // The script prints its arguments to standard error and fails. Standard error becomes the
  // failure text, so a secret passed on the command line would show up in the answer.
  FakeAgent agent(agent_dir.path(), kWritesAppFiles + "echo \"$@\" >&2\nexit 1\n");
  ::setenv("DEEPSEEK_MODEL", "inherited-model", 1);
  ::setenv("MIREVOL_TEST_INHERITED", "kept", 1);
  json args = base_args();
  // One value for each rule: a key to be trimmed, a blank address, a model not given at all, and a
  // count that travels in the environment instead of the command line.
  args.update({{"mock", false},
               {"apiKey", "  sk-SECRET-4711 "},
               {"baseUrl", " "},
               {"sourceAuth", R"({"example.org":{"token":"TOKEN-SECRET-9"}})"},
               {"maxSections", 7},
               {"note", "adjust"}});
  const json answer = generate(args);
  ::unsetenv("DEEPSEEK_MODEL");
  ::unsetenv("MIREVOL_TEST_INHERITED");
  ASSERT_FALSE(answer["ok"].get<bool>());

  const auto env = agent.env();
  EXPECT_EQ(env.at("DEEPSEEK_API_KEY"), "sk-SECRET-4711");
  EXPECT_EQ(env.count("DEEPSEEK_BASE_URL"), 0u) << "a blank value sets nothing";
  EXPECT_EQ(env.at("DEEPSEEK_MODEL"), "inherited-model") << "not given: inherited unchanged";
  EXPECT_EQ(env.at("LA_MAX_SECTIONS"), "7");
  // The source credentials are handed over as the same JSON text the page sent.
  EXPECT_EQ(env.at("LA_SOURCE_AUTH"), R"({"example.org":{"token":"TOKEN-SECRET-9"}})");
  EXPECT_EQ(env.at("MIREVOL_TEST_INHERITED"), "kept");

  // The agent printed its whole command line to standard error: the failure text holds it.
  const std::string error = answer["error"];
  // Shows that the text really holds the command line; without this, the search below would also
  // pass on an empty or unrelated message.
  EXPECT_NE(error.find("--topic"), std::string::npos) << error;
  // This word is part of both the key and the source token, so one search covers the two.
  for (const char* secret : {"SECRET"}) {
    EXPECT_EQ(error.find(secret), std::string::npos) << error;
    for (const auto& a : agent.argv()) EXPECT_EQ(a.find(secret), std::string::npos) << a;
    for (const auto& e : fs::recursive_directory_iterator(runs())) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
    }
  }
}

// After a successful exit the two app files are read and the last result line supplies slug, stats
// and llm; an unreadable file turns the success into a failure. After a failed exit the text comes
// from the last error line, else from the end of standard error, else from a fixed sentence. The
// exit status decides: a run ended by a signal fails even with both files in place.
TEST_F(GenerateTest, AnswersAndFailureTexts) {
  // 5000 characters, of which the last 1200 are y. The script adds two spaces and a line feed
  // after them, so the white space must go before the cut: cutting first would leave 1197 y.
  const std::string big_err = std::string(3800, 'x') + std::string(1200, 'y');
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string want;  // the failure text, or the answer's llm, slug and stats as JSON
  } cases[] = {
      {"result line gives llm, slug and stats",
       kWritesAppFiles + R"(echo '{"type":"progress","stage":"a"}'
echo '{"type":"result","ok":true,"slug":"old","stats":{}}'
echo '{"type":"result","ok":true,"slug":"shu-ju","stats":{"chapters":2},"llm":{"model":"m","stats":{"calls":3}}}')",
       true, R"({"llm":{"model":"m","stats":{"calls":3}},"slug":"shu-ju","stats":{"chapters":2}})"},
      {"no result line: slug and stats null", kWritesAppFiles, true, R"({"llm":null,"slug":null,"stats":null})"},
      {"a result line that is not JSON", kWritesAppFiles + R"(echo '{"type":"result",')", true,
       R"({"llm":null,"slug":null,"stats":null})"},
      {"data.js missing after success", "printf 'window.KB={};' > \"$app/kb.js\"", false,
       "生成完成但读取 data.js 失败：No such file or directory"},
      {"kb.js missing after success", "printf 'window.BANK={};' > \"$app/data.js\"", false,
       "生成完成但读取 kb.js 失败：No such file or directory"},
      {"data.js not UTF-8", "printf '\\377' > \"$app/data.js\"; printf 'k' > \"$app/kb.js\"", false,
       "生成完成但读取 data.js 失败：Invalid or incomplete multibyte or wide character"},
      {"the agent's error event",
       R"(echo '{"at":"t","error":{"code":"LA007","hint":"在设置里填写","message":"缺少 DeepSeek API Key"},"ok":false,"type":"error"}'
echo '[LA007] 缺少 DeepSeek API Key' >&2
exit 1)",
       false, "[LA007] 缺少 DeepSeek API Key（在设置里填写）"},
      {"the last error line counts",
       R"(echo '{"type":"error","error":{"code":"A","message":"first"}}'
echo '{"type":"error","error":{"code":"B","message":"second"}}'
exit 2)",
       false, "[B] second"},
      {"no error line: the last 1200 characters of standard error",
       "printf '\\n  " + big_err + "  \\n' >&2\nexit 1", false, std::string(1200, 'y')},
      {"nothing printed anywhere", "exit 1", false, "生成失败，请检查资料与网络后重试"},
      {"ended by a signal although the files are there", kWritesAppFiles + "kill -KILL $$", false,
       "生成失败，请检查资料与网络后重试"},
      {"standard error stops at a line that is not UTF-8",
       "printf 'one\\ntwo\\n\\377\\nthree\\n' >&2\nexit 1", false, "one\ntwo"},
      {"standard output stops at a line that is not UTF-8",
       R"(printf '\377\n{"type":"error","error":{"code":"C","message":"late"}}\n'
echo plain >&2
exit 1)",
       false, "plain"},
      {"an endless line on standard output ends the run", kWritesAppFiles + "exec tr '\\0' x < /dev/zero", false,
       kLineTooLongText},
      {"a line of exactly the bound passes",
       kWritesAppFiles + "head -c " + std::to_string(kMaxAgentLineBytes) + " /dev/zero | tr '\\0' x", true,
       R"({"llm":null,"slug":null,"stats":null})"},
      {"much standard error does not stall the run",
       kWritesAppFiles + "head -c 2000000 /dev/zero | tr '\\0' 'e' >&2", true, R"({"llm":null,"slug":null,"stats":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the case's script anew in the shared folder, so it must stand before the generate
    // call.
    FakeAgent agent(agent_dir.path(), c.body);
    const json answer = generate(base_args());
    ASSERT_EQ(answer["ok"].get<bool>(), c.ok) << answer.dump();
    if (!c.ok) {
      EXPECT_EQ(answer["error"].get<std::string>(), c.want);
      continue;
    }
    const json& v = answer["value"];
    // The keys are looked up in a const object and so must exist; a value the agent did not give
    // is JSON null. Objects dump with sorted keys, which is why `want` lists llm, slug, stats.
    EXPECT_EQ(json({{"llm", v["llm"]}, {"slug", v["slug"]}, {"stats", v["stats"]}}).dump(), c.want);
    EXPECT_EQ(v["dataText"], R"(window.BANK={"x":1};)");
    EXPECT_EQ(v["kbText"], R"(window.KB={"y":2};)");
    EXPECT_EQ(v["ok"], true);
    // The answer carries the trimmed topic, not the one the page sent.
    EXPECT_EQ(v["topic"], "数据结构");
    EXPECT_TRUE(fs::is_directory(fs::path(v["outDir"].get<std::string>()) / "app"));
  }
}

// The run folder is the agent's: a data.js that links to /dev/zero, or a kb.js that is a FIFO,
// is refused at once (util/regular_file.h) instead of read without end.
TEST_F(GenerateTest, AppFilesThatAreNoRegularFilesAreRefused) {
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"data.js a link to /dev/zero", "ln -s /dev/zero \"$app/data.js\"; printf 'k' > \"$app/kb.js\"",
       "生成完成但读取 data.js 失败：不是普通文件"},
      {"kb.js a FIFO", "printf 'd' > \"$app/data.js\"; mkfifo \"$app/kb.js\"", "生成完成但读取 kb.js 失败：不是普通文件"},
  };
  for (const auto& c : cases) {
    FakeAgent agent(agent_dir.path(), c.body);
    // Run apart from the test process because a broken check would hang it: opening a FIFO for
    // reading waits for a writer, and /dev/zero has no end. The answer is brought back as text and
    // compared whole.
    EXPECT_EQ(in_bounded_child([&] { return generate(base_args()).dump(); }),
              json({{"error", c.want}, {"ok", false}}).dump())
        << c.name;
  }
}

TEST_F(GenerateTest, OnlyCompactProgressLinesReachThePage) {
  // A line is relayed when it contains "type":"progress" with no space after the colon. Of the six
  // lines, the spaced one, the plain text and the result line drop out. The last one passes
  // although its own type is error, because the match is on text and finds the nested object.
  FakeAgent agent(agent_dir.path(), kWritesAppFiles + R"(echo '{"type":"progress","percent":10}'
echo '{"type": "progress","percent":20}'
printf '{"percent":30,"type":"progress"}\r\n'
echo 'progress as plain text'
echo '{"type":"result","ok":true}'
echo '{"detail":{"type":"progress"},"type":"error"}')");
  const json answer = generate(base_args());
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  std::vector<std::string> relayed;
  for (const auto& [event, payload] : shell.events_so_far()) {
    EXPECT_EQ(event, "la://progress");
    relayed.push_back(payload.get<std::string>());
  }
  // Relayed lines keep their key order and lose their line end, so the second one arrives without
  // its carriage return.
  const std::vector<std::string> want = {R"({"type":"progress","percent":10})",
                                         R"({"percent":30,"type":"progress"})",
                                         R"({"detail":{"type":"progress"},"type":"error"})"};
  EXPECT_EQ(relayed, want);
}

TEST_F(GenerateTest, FailuresBeforeTheChild) {
  {
    FakeAgent agent(agent_dir.path(), kWritesAppFiles);
    json args = base_args();
    // U+3000, the full-width space, counts as white space, so this topic is blank after trimming.
    args["topic"] = " \u3000\n";
    const json answer = generate(args);
    EXPECT_EQ(answer["error"], "请填写学习主题");
    EXPECT_FALSE(fs::exists(runs())) << "nothing is written for a blank topic";
  }
  {
    FakeAgent agent(agent_dir.path(), kWritesAppFiles);
    ::chmod(agent.bin().c_str(), 0644);
    const json answer = generate(base_args());
    // Without its execute bit the script cannot be started. By then the run folder has been
    // prepared, unlike in the blank topic case, which stops before touching the disk.
    EXPECT_EQ(answer["error"], "无法启动生成器：Permission denied");
    EXPECT_TRUE(fs::is_directory(run_folder() / "app")) << "what was prepared stays";
  }
}

// Writes `bytes` into a pipe `chunk` bytes at a time, each write only once the reader has taken
// everything before it, so the reader's reads end where the chunks end (a write of more than a
// pipe's atomic size may still arrive in parts).
class ChunkedFeed {
 public:
  ChunkedFeed(std::string bytes, size_t chunk) {
    // The relay stops reading at a bad line; the writer's failing write must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    // The thread owns the write end and its own copy of the bytes. Closing that end is what gives
    // the reader its end of file.
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes), chunk] {
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        // A failed or short write means the reader has gone, so the rest is dropped.
        if (::write(fd, bytes.data() + at, n) != ssize_t(n)) break;
        if (!drained(fd)) break;
      }
      ::close(fd);
    });
  }
  // The order matters: closing the read end makes a waiting writer fail and finish, while joining
  // first could wait forever on a reader that stopped early.
  ~ChunkedFeed() {
    if (read_end >= 0) ::close(read_end);
    writer_.join();
  }
  int read_end = -1;

 private:
  // Waits until the pipe is empty; false when the reader has closed its end.
  static bool drained(int fd) {
    // Asks for the unread byte count again and again, giving up the processor between tries. An
    // ioctl failure counts as empty, so the loop cannot get stuck on it.
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      // Checked before the byte count: once the reader has closed, bytes left in the pipe would
      // not be taken and the count might never reach zero.
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) return false;
      int queued = 0;
      if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) return true;
      std::this_thread::yield();
    }
  }
  std::thread writer_;
};

// Feeds two streams to relay_generate_output in nine chunk sizes each. The relayed payloads and
// the kept lines must be the same in all eighteen runs, because where a read ends says nothing
// about where a line or character ends.
TEST(GenerateRelayTest, LinesSurviveEveryChunkingWhole) {
  // One long progress line of more than a read's worth, its characters of two, three and four
  // bytes falling across every boundary.
  std::string long_message;
  while (long_message.size() <= LineReader::kReadBytes + 100) long_message += "光合作用é😀 ";
  // Longer than one read, so this line has to be put together from at least two.
  const std::string long_line = R"({"type":"progress","message":")" + long_message + "\"}";
  struct Line {
    std::string wire;  // the bytes the agent writes
    std::string text;  // the line as read
    bool progress;
  };
  // The order is relied on below: index 6 is the result line and the last entry is the error line.
  // The entry with raw control characters is not valid JSON and is still relayed, since lines are
  // matched as text; a carriage return is dropped just before the line feed and kept elsewhere.
  const std::vector<Line> lines = {
      {R"({"type":"progress","message":"第 1 节 生成题目"})" "\n", R"({"type":"progress","message":"第 1 节 生成题目"})",
       true},
      {"\n", "", false},
      {R"({"message":"引号\"与\\反斜杠\t","type":"progress"})" "\r\n",
       R"({"message":"引号\"与\\反斜杠\t","type":"progress"})", true},
      {std::string(R"({"type":"progress","raw":")") + "\x01\x1f\x7f\t\b\f\r" + "\"}\n",
       std::string(R"({"type":"progress","raw":")") + "\x01\x1f\x7f\t\b\f\r" + "\"}", true},
      {"a lone \r stays\n", "a lone \r stays", false},
      {long_line + "\n", long_line, true},
      {R"({"type":"result","ok":true,"slug":"s"})" "\n", R"({"type":"result","ok":true,"slug":"s"})", false},
      {R"({"detail":{"type":"progress"},"type":"error"})" "\n", R"({"detail":{"type":"progress"},"type":"error"})",
       true},
  };
  std::string wire;
  std::vector<std::string> want_payloads;
  for (const auto& l : lines) {
    wire += l.wire;
    // The shell receives payloads already serialized, so the expected text is the line as a quoted
    // and escaped JSON string.
    if (l.progress) want_payloads.push_back(dump_json(json(l.text)));
  }
  const std::string last = R"({"percent":100,"type":"progress"})";
  const std::string bad = "\xe5\x85\n";  // a character cut short
  // The first stream ends without a line feed, and its last line must still be relayed. In the
  // second, nothing after the broken character counts: neither the progress line nor the later
  // error line, so the kept error line is the earlier one.
  struct Stream {
    const char* name;
    std::string bytes;
    std::vector<std::string> payloads;
    std::string error_line;
  } streams[] = {
      {"a last line without its line feed", wire + last, [&] {
         auto p = want_payloads;
         p.push_back(dump_json(json(last)));
         return p;
       }(), lines.back().text},
      {"a line that is not UTF-8 ends the relay", wire + bad + last + "\n" + R"({"type":"error","late":1})" "\n",
       want_payloads, lines.back().text},
  };
  // Chunks of 1, 3 and 7 bytes cut through characters of two to four bytes; those one below, at
  // and one above the read size put the cut next to the reader's own boundary.
  const size_t chunks[] = {1, 3, 7, 64, 4096, LineReader::kReadBytes - 1, LineReader::kReadBytes,
                           LineReader::kReadBytes + 1, 1 << 20};
  for (const auto& stream : streams) {
    for (const size_t chunk : chunks) {
      SCOPED_TRACE(std::string(stream.name) + ", chunks of " + std::to_string(chunk));
      TempDir data;
      FakeShell app(data.path());
      // Built anew for each run, as a pipe can be read once. On the stream with the broken line
      // the relay returns with bytes unread, and the feed's destructor releases the writer.
      ChunkedFeed feed(stream.bytes, chunk);
      const GenerateOutput kept = relay_generate_output(app, feed.read_end);
      std::vector<std::string> payloads;
      for (const auto& [event, text] : app.texts) {
        EXPECT_EQ(event, "la://progress");
        payloads.push_back(text);
      }
      // Not fatal, so the loop below stops at the shorter list and still reports which payloads
      // differ.
      EXPECT_EQ(payloads.size(), stream.payloads.size());
      // Compared without printing: one payload is longer than a read.
      for (size_t i = 0; i < std::min(payloads.size(), stream.payloads.size()); ++i) {
        EXPECT_TRUE(payloads[i] == stream.payloads[i]) << "payload " << i << " differs";
      }
      // The same line is expected for both streams, since it stands before the point where the
      // second one breaks off.
      EXPECT_EQ(kept.result_line, lines[6].text);
      EXPECT_EQ(kept.error_line, stream.error_line);
    }
  }
}

}  // namespace
}  // namespace mirevol::shelltest
