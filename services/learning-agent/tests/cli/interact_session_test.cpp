// `interact` driven as the desktop app drives it: the real binary on pipes, each reply written
// only after the event that asks for it has been read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <set>

#include "base/json.h"
#include "library/outline.h"
#include "support/package_fixture.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// The outline, the question counts and the 493 characters expected below follow from this file's
// content, so editing it means updating those values.
const std::string kNotes = std::string(AGENT_TEST_DATA) + "/generate/notes.md";
// The limit applies to each wait for output, not to a whole session.
constexpr int kLineTimeoutMs = 30000;  // a stuck agent fails the test instead of hanging it

// One agent process with its input and output on pipes and its error output in stderr.txt in the
// working folder. Messages are one JSON object per line in both directions. The session owns its
// pipe ends and the process: finish() waits for a normal end, and the destructor kills and reaps a
// process that a failed assertion left running.
class Session {
 public:
  Session(std::vector<std::string> args, const fs::path& cwd) {
    // Writing to an agent that has already exited would otherwise kill the test program; with the
    // signal ignored, write fails and reply() reports it. An ignored signal stays ignored across
    // exec, so the child restores the default before it starts the agent.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    const std::string err_path = (cwd / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Truncated on opening, so a second session in the same folder starts with an empty log.
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      // Descriptors 0, 1 and 2 now hold the copies. The child must not keep in[1]: with a write
      // end of its own input still open, it would never see the end of input when the test closes
      // its side.
      for (int fd : {in[0], in[1], out[0], out[1], err}) ::close(fd);
      // Relative paths such as "app" and "out" land in the scratch folder because of this change
      // of folder. _exit leaves without running the exit handlers or flushing the buffers that
      // fork copied from the test program.
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::setenv("DEEPSEEK_API_KEY", "", 1);
      // execv runs after the change of folder, so a relative AGENT_BIN would be looked up in the
      // scratch folder.
      args.insert(args.begin(), AGENT_BIN);
      // Holds pointers into args, so args must not change once this is filled; execv needs the
      // closing null pointer.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed on this side by now; if out[1] stayed open here, reading would
    // never reach the end of output.
    in_ = in[1];
    out_ = out[0];
  }
  ~Session() {
    close_input();
    if (out_ >= 0) ::close(out_);
    // A negative status_ means that finish() has not reaped the process yet.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next event line, parsed; null at the end of output or after the time-out.
  JsonValue event() {
    std::optional<std::string> l = line();
    if (!l) return JsonValue();
    auto v = json_parse(*l);
    // A line that does not parse is reported here and then returned as null, which ends the
    // callers' reading loops like the end of output does.
    EXPECT_TRUE(v.ok() && v->is_object()) << *l;
    // Each event must carry its time in UTC to the second; a missing "at" becomes an empty string
    // and fails the pattern.
    EXPECT_TRUE(std::regex_match(v.ok() ? json_as_str(json_get(*v, "at")).value_or("") : "",
                                 std::regex("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$")))
        << *l;
    return v.ok() ? v.value() : JsonValue();
  }

  // The agent need not be waiting yet: a reply sent early stays in the pipe until it is read. A
  // text larger than the pipe holds blocks here until the agent has taken enough of it.
  void reply(const std::string& json) {
    const std::string text = json + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    // Makes a second call harmless, since finish() and the destructor both close the input.
    in_ = -1;
  }
  // Closes the input, reads the remaining events and returns the exit status.
  int finish(std::vector<JsonValue>& rest) {
    // Closing comes first, so an agent still waiting for a reply sees the end of input instead of
    // both sides waiting for each other.
    close_input();
    for (JsonValue e = event(); !e.is_null(); e = event()) rest.push_back(std::move(e));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Death by a signal is told apart from an ordinary exit by adding 128, so signal 9 gives 137.
    // Storing the value also keeps the destructor from signalling a process id that has been
    // reaped.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  // Serves complete lines from buffer_ first and waits for output only when there is none. One
  // read may bring several lines or part of one, and the remainder stays for the next call.
  std::optional<std::string> line() {
    for (;;) {
      if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, kLineTimeoutMs) <= 0) {
        ADD_FAILURE() << "no event line in time; pending: " << buffer_;
        return std::nullopt;
      }
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // At the end of output the buffer must be empty, because each event has to end with a
      // newline.
      if (n <= 0) {
        EXPECT_EQ(buffer_, "") << "output ends with a partial line";
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
};

std::string type(const JsonValue& e) { return json_as_str(json_get(e, "type")).value_or(""); }

// Shortens an event to a label that is easy to compare: progress gives stage and percent, as in
// "outline 50", and other events give their type and, if present, the qid, as in "question
// chapter-0".
std::string step(const JsonValue& e) {
  if (type(e) != "progress") return type(e) + (json_get(e, "qid") ? " " + *json_as_str(json_get(e, "qid")) : "");
  return *json_as_str(json_get(e, "stage")) + " " + std::to_string(static_cast<int>(json_get(e, "percent")->as_number()));
}

// Compared as a whole set, so an added field fails a test just as a missing one does.
std::set<std::string> keys(const JsonValue& e) {
  std::set<std::string> out;
  for (const JsonMember& m : e.as_object()) out.emplace(m.key);
  return out;
}

std::vector<std::string> steps(const std::vector<JsonValue>& events) {
  std::vector<std::string> out;
  for (const JsonValue& e : events) out.push_back(step(e));
  return out;
}

class InteractSession : public ::testing::Test {
 protected:
  test::ScratchDir dir_{"interact"};
};

TEST_F(InteractSession, OutlineEditsChaptersAndResult) {
  Session s({"interact", "--mock", "--topic", "机器学习", "--source", kNotes, "--emit", "app", "--app-dir", "app"}, dir_.path());
  EXPECT_EQ(step(s.event()), "extract 24");
  EXPECT_EQ(step(s.event()), "outline 50");
  const JsonValue outline = s.event();
  ASSERT_EQ(type(outline), "outline");
  EXPECT_EQ(keys(outline), (std::set<std::string>{"type", "preview", "suggest", "at"}));
  // Refers into outline, as chapters does below, so outline must outlive both.
  const JsonValue& preview = *json_get(outline, "preview");
  EXPECT_EQ(json_as_str(json_get(preview, "title")), "机器学习");
  const JsonArray& chapters = json_get(preview, "chapters")->as_array();
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(json_as_str(json_get(chapters[1], "id")), "ch1");
  // Ids come from positions counted from zero: chapter 0, section 2 is ch0s2. The edits in the
  // confirm message use them to say what is kept.
  EXPECT_EQ(json_as_str(json_get(json_get(chapters[0], "sections")->as_array()[2], "id")), "ch0s2");
  EXPECT_EQ(json_get(preview, "plates")->as_array().size(), 2u);
  EXPECT_EQ(json_to_string(*json_get(outline, "suggest")),
            R"({"depth":"simple","label":"简单","maxSections":12,"perSection":2,"reason":"有效内容仅 493 字，建议用「简单」档（每节 2 题）避免灌水。"})");

  // The app answers with the user's edits: one section dropped, one chapter renamed.
  s.reply(R"({"type":"confirm","accepted":true,"perSection":2,"caseCount":1,"note":"多出判断题","outline":{)"
          R"("chapters":[{"id":"ch0","sections":[{"id":"ch0s0"},{"id":"ch0s2"}]},{"id":"ch1","name":"工程实践"}]}})");
  // The confirm leaves out ch0s1, which drops that section, and gives ch1 only a new name, which
  // keeps both of its sections.
  EXPECT_EQ(step(s.event()), "outline 57");
  const JsonValue q0 = s.event();
  EXPECT_EQ(keys(q0), (std::set<std::string>{"type", "qid", "kind", "prompt", "options", "data", "at"}));
  EXPECT_EQ(json_as_str(json_get(q0, "qid")), "chapter-0");
  EXPECT_EQ(json_as_str(json_get(q0, "prompt")), "第 1/2 章「监督学习」已生成 4 题，是否继续？");
  // Two sections are left with two questions each, which makes 4; the one case is not part of this
  // number.
  EXPECT_EQ(json_to_string(*json_get(q0, "data")), R"({"index":0,"name":"监督学习","questions":4,"total":2})");
  s.reply(R"({"type":"answer","qid":"chapter-0","choice":"ok"})");
  const JsonValue q1 = s.event();
  EXPECT_EQ(json_as_str(json_get(q1, "prompt")), "第 2/2 章「工程实践」已生成 4 题，是否继续？");
  // "continue" lets the run go on just as "ok" did for the first chapter.
  s.reply(R"({"type":"answer","qid":"chapter-1","choice":"continue"})");

  std::vector<JsonValue> rest;
  EXPECT_EQ(s.finish(rest), 0) << test::slurp(dir_.path() / "stderr.txt");
  // The second verify step belongs to the emitted app; runs without --emit app show only "verify
  // 90".
  EXPECT_EQ(steps(rest), (std::vector<std::string>{"render 72", "pack 82", "verify 90", "verify 94", "done 100", "result"}));
  ASSERT_FALSE(rest.empty());
  const JsonValue& result = rest.back();
  EXPECT_EQ(keys(result), (std::set<std::string>{"type", "ok", "topic", "mode", "slug", "version", "counts", "quality",
                                                 "coverage", "paths", "stats", "at"}));
  EXPECT_EQ(json_to_string(*json_get(result, "coverage")), R"({"sources":1,"totalChars":493})");
  const std::string root = *json_as_str(json_get(*json_get(result, "paths"), "root"));
  EXPECT_EQ(json_as_str(json_get(*json_get(result, "paths"), "zip")), root + ".zip");

  const JsonValue doc = json_parse(test::slurp(dir_.path() / root / "content/library.json")).value();
  // Flattens the library into chapter names and indented lines of section name and question count,
  // so one comparison covers order, names and numbers.
  std::vector<std::string> names;
  for (const JsonValue& ch : json_get(doc, "chapters")->as_array()) {
    names.push_back(*json_as_str(json_get(ch, "name")));
    for (const JsonValue& sec : json_get(ch, "sections")->as_array())
      names.push_back("  " + *json_as_str(json_get(sec, "name")) + " " +
                      std::to_string(json_get(sec, "questions")->as_array().size()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"监督学习", "  监督学习 2", "  模型评估 3", "工程实践", "  特征工程 2", "  神经网络 2"}))
      << "two questions per section, the one case in the first chapter's last section";
  // The note from the confirm message ends up on a line of its own in the description.
  EXPECT_NE(json_as_str(json_get(*json_get(doc, "meta"), "description")).value_or("").find("\n用户补充要求：多出判断题"),
            std::string::npos);
  const std::string kb = test::slurp(dir_.path() / "app/kb.js");
  EXPECT_NE(kb.find("工程实践"), std::string::npos) << "the renamed chapter reaches the plates";
}

TEST_F(InteractSession, OkAllStopsTheChapterQuestions) {
  Session s({"interact", "--mock", "--topic", "机器学习", "--source", kNotes}, dir_.path());
  for (JsonValue e = s.event(); type(e) != "outline"; e = s.event()) ASSERT_FALSE(e.is_null());
  // While the agent waits for the confirm, an empty line and text that is not JSON are skipped
  // without an error event.
  s.reply("");
  s.reply("not json");
  s.reply(R"({"type":"answer","qid":"chapter-0","choice":"ok"})");  // not what is asked: ignored
  // A confirm without "accepted" counts as a yes and leaves the outline as proposed.
  s.reply(R"({"type":"confirm"})");
  EXPECT_EQ(step(s.event()), "outline 57");
  EXPECT_EQ(step(s.event()), "question chapter-0");
  s.reply(R"({"type":"answer","qid":"chapter-0","choice":"ok-all"})");
  std::vector<JsonValue> rest;
  EXPECT_EQ(s.finish(rest), 0);
  // No "question chapter-1" appears, although the outline has a second chapter.
  EXPECT_EQ(steps(rest), (std::vector<std::string>{"render 72", "pack 82", "verify 90", "done 100", "result"}));
}

TEST_F(InteractSession, RefusalsEndWithTheirErrors) {
  // Stopping at the outline gives LA016 and stopping at a chapter gives LA018. In the last row 6
  // cases use up all 6 questions, which is refused with LA009 before "outline 57" is reported.
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // written after the outline event; then the input closes
    std::string code;
    std::vector<std::string> after_outline;
  };
  const std::vector<Case> cases = {
      {"end of input before confirmation", {}, "LA016", {"error"}},
      {"a declined outline", {R"({"type":"confirm","accepted":false})"}, "LA016", {"error"}},
      {"abort while a chapter waits", {R"({"type":"confirm"})", R"({"type":"abort"})"}, "LA018",
       {"outline 57", "question chapter-0", "error"}},
      {"an answer to another chapter", {R"({"type":"confirm"})", R"({"type":"answer","qid":"chapter-3","choice":"ok"})"},
       "LA018", {"outline 57", "question chapter-0", "error"}},
      {"end of input at a chapter", {R"({"type":"confirm"})"}, "LA018", {"outline 57", "question chapter-0", "error"}},
      {"a total that the cases take whole", {R"({"type":"confirm","questionCount":6,"caseCount":6})"}, "LA009", {"error"}},
  };
  for (const Case& c : cases) {
    Session s({"interact", "--mock", "--topic", "机器学习", "--source", kNotes, "--json"}, dir_.path());
    for (JsonValue e = s.event(); type(e) != "outline"; e = s.event()) ASSERT_FALSE(e.is_null()) << c.name;
    // Written in one go without reading the events between them; the agent takes each reply from
    // the pipe when it gets there.
    for (const std::string& r : c.replies) s.reply(r);
    std::vector<JsonValue> rest;
    EXPECT_EQ(s.finish(rest), 1) << c.name;
    // The full list is compared, so a render or pack step before the error would fail the test.
    EXPECT_EQ(steps(rest), c.after_outline) << c.name;
    ASSERT_FALSE(rest.empty());
    const JsonValue& error = rest.back();
    EXPECT_EQ(keys(error), (std::set<std::string>{"type", "ok", "error", "at"})) << c.name;
    EXPECT_EQ(json_as_str(json_get(*json_get(error, "error"), "code")), c.code) << c.name;
  }
}

// A confirm whose edits hold more plates than an outline may is refused before anything is
// rendered or written: every plate would become a figure file in --out.
TEST_F(InteractSession, TooManyPlatesAreRefusedBeforeWriting) {
  std::string plates;
  // The bound is inclusive, so this makes one plate more than allowed: 10001 for a limit of 10000.
  for (std::size_t i = 0; i <= kMaxOutlinePlates; ++i) plates += std::string(i ? "," : "") + R"({"name":"板块"})";
  Session s({"interact", "--mock", "--topic", "机器学习", "--source", kNotes, "--out", "out"}, dir_.path());
  for (JsonValue e = s.event(); type(e) != "outline"; e = s.event()) ASSERT_FALSE(e.is_null());
  s.reply(R"({"type":"confirm","accepted":true,"outline":{"plates":[)" + plates + "]}}");
  std::vector<JsonValue> rest;
  EXPECT_EQ(s.finish(rest), 1);
  // The error is the only event after the confirm, so the refusal comes even before "outline 57".
  ASSERT_EQ(steps(rest), (std::vector<std::string>{"error"}));
  const JsonValue& error = *json_get(rest.back(), "error");
  EXPECT_EQ(json_as_str(json_get(error, "code")), "LA009");
  // The edits name only plates, so the 5 sections and 20 knowledge points are those of the
  // proposed outline.
  EXPECT_EQ(json_as_str(json_get(error, "message")),
            "目录过大：共 5 个小节、20 个知识点、10001 个知识板块，上限为 10000 个小节、100000 个知识点、10000 个知识板块");
  // is_empty throws for a missing path, so the folder itself must exist by now.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "out")) << "nothing written";
}

TEST_F(InteractSession, ThinContentIsAskedAbout) {
  const std::string thin = "光合作用把光能转化为化学能，叶绿体是光合作用的场所。植物在白天进行光合作用，在夜间只进行呼吸作用。"
                           "光合作用的产物是葡萄糖和氧气，原料是二氧化碳和水。";
  {
    // The inner block ends this session before the next one starts in the same folder and
    // truncates stderr.txt.
    Session s({"interact", "--mock", "--topic", "光合作用", "--text", thin}, dir_.path());
    const JsonValue q = s.event();
    // The question comes before any progress event.
    EXPECT_EQ(step(q), "question insufficient");
    EXPECT_EQ(json_to_string(*json_get(q, "options")), R"(["continue","abort"])");
    EXPECT_EQ(json_as_str(json_get(q, "hint")), "有效内容需不少于 400 字符；扫描件请先用图片模式 OCR");
    EXPECT_EQ(json_get(*json_get(q, "data"), "minContentChars")->as_number(), 400);
    s.reply(R"({"type":"answer","qid":"insufficient","choice":"continue"})");
    EXPECT_EQ(step(s.event()), "extract 24");
    EXPECT_EQ(step(s.event()), "outline 50");
    EXPECT_EQ(step(s.event()), "outline");
    s.reply(R"({"type":"confirm"})");
    // Sent before the chapter question has been read; it waits in the pipe behind the confirm.
    s.reply(R"({"type":"answer","qid":"chapter-0","choice":"ok-all"})");
    std::vector<JsonValue> rest;
    EXPECT_EQ(s.finish(rest), 0);
    EXPECT_EQ(rest.empty() ? "" : type(rest.back()), "result");
  }
  // The same text without an answer: the end of input does not count as "continue", and the LA011
  // error is the only event that follows.
  Session closed({"interact", "--mock", "--topic", "光合作用", "--text", thin}, dir_.path());
  EXPECT_EQ(step(closed.event()), "question insufficient");
  std::vector<JsonValue> rest;
  EXPECT_EQ(closed.finish(rest), 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(json_as_str(json_get(*json_get(rest[0], "error"), "code")), "LA011");
}

}  // namespace
}  // namespace la
