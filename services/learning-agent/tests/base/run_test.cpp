#include "base/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunWithTimeout, CollectsOutputAndExitStatus) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string out, err;
    int code, signal;
  };
  const std::vector<Case> cases = {
      {"both pipes and a status", "sh", {"-c", "printf 'out\\n'; printf err >&2; exit 3"}, "out\n", "err", 3, 0},
      {"arguments reach the program as they are, no shell", "printf", {"%s|", "a b", "$HOME", "*", ";ls"},
       "a b|$HOME|*|;ls|", "", 0, 0},
      {"standard input is /dev/null", "readlink", {"/proc/self/fd/0"}, "/dev/null\n", "", 0, 0},
      {"death by a signal", "sh", {"-c", "printf x; kill -TERM $$"}, "x", "", 0, SIGTERM},
      {"a killed child is no exit status", "sh", {"-c", "kill -KILL $$"}, "", "", 0, SIGKILL},
  };
  for (const Case& c : cases) {
    auto r = run_with_timeout(c.program, c.args, 30s);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->out, c.out) << c.name;
    EXPECT_EQ(r->err, c.err) << c.name;
    EXPECT_EQ(r->exit.code, c.code) << c.name;
    EXPECT_EQ(r->exit.signal, c.signal) << c.name;
    EXPECT_EQ(r->exit.success(), c.code == 0 && c.signal == 0) << c.name;
  }
  auto killed = run_with_timeout("sh", {"-c", "kill -KILL $$"}, 30s);
  EXPECT_EQ(killed->exit.shell_status(), 137);
}

// A child that fills both pipes must not stall on the one nobody reads: here standard error
// comes first, several times what a pipe holds, then standard output.
TEST(RunWithTimeout, ChattyChildOnBothPipesDoesNotBlock) {
  const std::size_t size = 6 << 20;
  const std::string script = "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' e >&2; head -c " +
                             std::to_string(size) + " /dev/zero | tr '\\0' o; head -c 1000 /dev/zero | tr '\\0' E >&2";
  auto r = run_with_timeout("sh", {"-c", script}, 60s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->out, std::string(size, 'o'));
  EXPECT_EQ(r->err, std::string(size, 'e') + std::string(1000, 'E'));
  EXPECT_TRUE(r->exit.success());
}

TEST(RunWithTimeout, MissingProgramFailsToStart) {
  auto r = run_with_timeout("la-no-such-program", {"x"}, 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA003");
  EXPECT_EQ(r.error().message, "无法启动 la-no-such-program：No such file or directory");
}

TEST(ToolError, CarriesTheEndOfStandardError) {
  struct Case {
    const char* name;
    std::string err;
    std::optional<std::string> details;  // the "stderr" member, none: no details at all
  };
  const std::vector<Case> cases = {
      {"nothing said", "", std::nullopt},
      {"only blanks", " \n\t", std::nullopt},
      {"trimmed", "\n  Error: cannot read image\n", "Error: cannot read image"},
      // 4 KiB from the end falls inside the first "语" here; the cut moves to the next whole one.
      {"long output keeps its last 4 KiB, whole characters",
       "head\n" + std::string("语") + std::string(4094, 'y'), std::string(4094, 'y')},
      {"invalid bytes are replaced", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    AgentError e = tool_error("t 失败", c.err);
    EXPECT_EQ(e.code, "LA003") << c.name;
    EXPECT_EQ(e.message, "t 失败") << c.name;
    if (!c.details) {
      EXPECT_FALSE(e.details.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(e.details.has_value()) << c.name;
    EXPECT_EQ(json_text(*e.details, "stderr"), *c.details) << c.name;
  }
}

// Whether the process is gone: no entry, or a zombie waiting for whoever inherited it (a
// zombie runs nothing and holds no pipe).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The limits tried, shortest first, and how the time-out names each. A limit too short for a
// busy machine to start the script is tried again with the next: the script's pid file says
// whether it got as far as its `sleep`.
const struct {
  std::chrono::milliseconds limit;
  const char* shown;
} kLimits[] = {{200ms, "0.2"},   {400ms, "0.4"},   {800ms, "0.8"},    {1600ms, "1.6"},
               {3200ms, "3.2"}, {6400ms, "6.4"}, {12800ms, "12.8"}, {25600ms, "25.6"}};

// At the time limit the child and the processes it started are killed: a script whose `sleep`
// holds the pipes, one whose `sleep` outlives the script itself while holding them, and one
// that closed its output and runs on. Each script writes the pid of its `sleep` first.
TEST(RunWithTimeout, HangingChildIsKilledWithItsGroup) {
  test::ScratchDir dir("run-timeout");
  struct Case {
    const char* name;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"script waiting for its sleep", "echo waiting >&2\nsleep 30 &\necho $! > \"$1\"\nwait\n"},
      {"script gone, sleep holding the pipes", "sleep 30 &\necho $! > \"$1\"\nexit 0\n"},
      {"output closed, still running", "exec >/dev/null 2>&1\nsleep 30 &\necho $! > \"$1\"\nwait\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path script = dir.path() / ("hang-" + std::to_string(i) + ".sh");
    const fs::path pid_file = dir.path() / ("sleep-" + std::to_string(i) + ".pid");
    test::spit(script, c.body);
    std::optional<AgentResult<RunOutput>> r;
    for (const auto& limit : kLimits) {
      fs::remove(pid_file);
      r = run_with_timeout("sh", {script.string(), pid_file.string()}, limit.limit);
      ASSERT_FALSE(r->ok()) << c.name;
      EXPECT_EQ(r->error().code, "LA003") << c.name;
      EXPECT_EQ(r->error().message, std::string("sh 执行超时（") + limit.shown + " 秒）") << c.name;
      if (!test::slurp(pid_file).empty()) break;
    }
    if (i == 0) {  // what the tool said before it hung comes along
      ASSERT_TRUE(r->error().details.has_value());
      EXPECT_EQ(json_text(*r->error().details, "stderr"), "waiting");
    }

    const std::string pid_text = test::slurp(pid_file);
    ASSERT_FALSE(pid_text.empty()) << c.name;
    const pid_t sleeper = static_cast<pid_t>(std::stol(pid_text));
    // SIGKILL is delivered at once, but the kernel tears the process down a moment later.
    EXPECT_TRUE(test::eventually([&] { return process_gone(sleeper); }))
        << c.name << ": sleep " << sleeper << " survived";
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.name << ": a child was left unreaped";
    EXPECT_EQ(errno, ECHILD) << c.name;
  }
}

}  // namespace
}  // namespace la
