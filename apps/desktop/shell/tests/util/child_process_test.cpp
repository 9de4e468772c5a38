// Child processes: how they end, what they inherit, their pipes, and that none is left behind.
#include "util/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_shell.h"

namespace mirevol {
namespace {

// Runs a child to its end and collects both streams.
struct Ran {
  ExitStatus status;
  std::string out, err;
};

Ran run(const ChildSpec& spec) {
  auto child = ChildProcess::start(spec);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child) return {};
  Ran r;
  read_child_output(
      *child, [&](std::string_view s) { r.out.append(s); return true; }, [&](std::string_view s) { r.err.append(s); });
  r.status = child->wait();
  return r;
}

ChildSpec cmd(std::vector<std::string> argv) {
  ChildSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

ChildSpec sh(const std::string& script) { return cmd({"sh", "-c", script}); }

TEST(ChildProcess, HowChildrenEnd) {
  struct Case {
    const char* script;
    std::optional<int> code, signal;
    bool success;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, std::nullopt, true},
      {"exit 3", 3, std::nullopt, false},
      {"kill -TERM $$", std::nullopt, SIGTERM, false},
      {"kill -KILL $$", std::nullopt, SIGKILL, false},
  };
  for (const auto& c : cases) {
    const auto r = run(sh(c.script));
    EXPECT_EQ(r.status.code, c.code) << c.script;
    EXPECT_EQ(r.status.signal, c.signal) << c.script;
    EXPECT_EQ(r.status.success(), c.success) << c.script;
  }
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // Each argument is one argv entry: quotes, spaces and shell syntax arrive as they are.
  const auto r = run(cmd({"printf", "[%s]", "a b", "$HOME", "; rm -rf /", "'q'", "中文"}));
  EXPECT_EQ(r.out, "[a b][$HOME][; rm -rf /]['q'][中文]");
}

TEST(ChildProcess, EnvironmentIsInheritedWithChosenVariablesOnTop) {
  ::setenv("MIREVOL_TEST_INHERITED", "kept", 1);
  ::setenv("MIREVOL_TEST_REPLACED", "old", 1);
  ChildSpec spec = sh("echo \"$MIREVOL_TEST_INHERITED $MIREVOL_TEST_REPLACED $MIREVOL_TEST_NEW\"");
  spec.env = {{"MIREVOL_TEST_REPLACED", "new"}, {"MIREVOL_TEST_NEW", "added"}};
  EXPECT_EQ(run(spec).out, "kept new added\n");
  ::unsetenv("MIREVOL_TEST_INHERITED");
  ::unsetenv("MIREVOL_TEST_REPLACED");
}

TEST(ChildProcess, WorkingFolderAndNullStreams) {
  shelltest::TempDir dir;
  ChildSpec spec = sh("pwd; cat; echo gone >&2");
  spec.cwd = dir.path().string();
  spec.pipe_stderr = false;
  // Standard input is /dev/null: cat ends at once instead of waiting.
  const auto r = run(spec);
  EXPECT_EQ(r.out, dir.path().string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.status.success());
}

TEST(ChildProcess, StandardInputPipeAndItsEnd) {
  ChildSpec spec = cmd({"cat"});
  spec.pipe_stdin = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child->write_stdin("line one\n"));
  child->close_stdin();
  std::string out;
  read_child_output(*child, [&](std::string_view s) { out.append(s); return true; }, {});
  EXPECT_EQ(out, "line one\n");
  EXPECT_TRUE(child->wait().success());
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsInsteadOfKillingUs) {
  ::signal(SIGPIPE, SIG_IGN);  // as the application does at start
  ChildSpec spec = sh("exec 0<&-; sleep 5");
  spec.pipe_stdin = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok());
  bool wrote = true;
  // The first write may land in the pipe before the child closes it; a later one cannot.
  for (int i = 0; i < 200 && wrote; ++i) {
    wrote = child->write_stdin(std::string(1 << 16, 'x'));
    if (wrote) ::usleep(10000);
  }
  EXPECT_FALSE(wrote);
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait().signal, SIGKILL);
}

TEST(ChildProcess, AProgramThatIsNotOnTheSearchPathFailsWithTheSystemText) {
  auto child = ChildProcess::start(cmd({"mirevol-no-such-program-x"}));
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), std::strerror(ENOENT));
  EXPECT_FALSE(ChildProcess::start(ChildSpec{}).ok()) << "an empty argument vector starts nothing";
}

TEST(ChildProcess, AFullStandardErrorDoesNotStallTheChild) {
  // 4 MiB on standard error is far more than a pipe holds; the output still arrives whole.
  const auto r = run(sh("head -c 4194304 /dev/zero >&2; echo done"));
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err.size(), 4194304u);
  EXPECT_TRUE(r.status.success());
}

TEST(ChildProcess, StoppingTheReadingEarlyAndKilling) {
  auto child = ChildProcess::start(cmd({"cat", "/dev/zero"}));
  ASSERT_TRUE(child.ok());
  size_t seen = 0;
  const bool complete = read_child_output(
      *child, [&](std::string_view s) { seen += s.size(); return seen < 1000000; }, {});
  EXPECT_FALSE(complete);
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_EQ(child->wait().signal, SIGKILL) << "a second wait answers the same status";
}

TEST(ChildProcess, AChildStillRunningIsKilledAndReapedWhenItsHandleGoes) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::start(cmd({"sleep", "30"}));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Reaped, not a zombie: the process id no longer exists.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace mirevol
