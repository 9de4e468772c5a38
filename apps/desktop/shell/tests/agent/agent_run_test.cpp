// The pieces both agent roads share: failure texts, the tail cut, the line readers and the run
// folder's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/agent_run.h"
#include "fake_agent.h"
#include "fake_shell.h"
#include "util/utf8.h"

namespace mirevol {
namespace {

using shelltest::read_file;
using shelltest::TempDir;

TEST(AgentRunTest, ErrorMessageReadsTheAgentsErrorLine) {
  const std::string long_err(3000, 'e');
  const std::string tail_err = std::string(1199, 'e') + "!";
  struct Case {
    const char* name;
    std::string line;
    std::string stderr_text;
    std::string want;
  } cases[] = {
      {"the agent's own event: members inside error",
       R"({"at":"t","error":{"code":"LA007","hint":"设置 DEEPSEEK_API_KEY","message":"缺少 API Key"},"ok":false,"type":"error"})",
       "", "[LA007] 缺少 API Key（设置 DEEPSEEK_API_KEY）"},
      {"members at the top level", R"({"code":"LA010","message":"资料太少","hint":"多给一些"})", "",
       "[LA010] 资料太少（多给一些）"},
      {"top level wins over error", R"({"message":"外层","code":"A","error":{"message":"内层","code":"B"}})", "",
       "[A] 外层"},
      {"no hint", R"({"type":"error","error":{"code":"LA001","message":"读不到文件","hint":""}})", "",
       "[LA001] 读不到文件"},
      {"no code keeps both brackets", R"({"error":{"message":"坏了"}})", "", "[] 坏了"},
      {"a hint that is not text counts as none", R"({"error":{"code":"X","message":"m","hint":7}})", "", "[X] m"},
      {"an empty message falls back to standard error", R"({"error":{"code":"X","message":""}})", "  boom \n",
       "boom"},
      {"a line that is not JSON", "[LA001] 读不到文件\n提示：检查路径\n", "[LA001] 读不到文件\n提示：检查路径\n",
       "[LA001] 读不到文件\n提示：检查路径"},
      {"standard error is cut to its last 1200 characters", "", long_err + "!", tail_err},
      {"nothing at all", "", " \n\t", "生成失败，请检查资料与网络后重试"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(c.line, c.stderr_text), c.want) << c.name;
}

TEST(AgentRunTest, TailCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abcdef", 2, "ef"}, {"", 4, ""}, {"abc", 0, ""},
      {"一二三四", 2, "三四"}, {"a😀b😀", 3, "😀b😀"}, {"é一", 1, "一"},
  };
  for (const auto& c : cases) EXPECT_EQ(tail(c.text, c.n), c.want) << c.text << " " << c.n;
}

// Feeds bytes through a pipe from another thread and hands back the reading end.
class PipeFeed {
 public:
  explicit PipeFeed(std::string bytes) {
    // The reader may stop early and close its end; the writer's failed write must not end the
    // test program (the application ignores SIGPIPE likewise).
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      // Small pieces: lines arrive split across reads.
      for (size_t i = 0; i < bytes.size(); i += 3) {
        if (::write(fd, bytes.data() + i, std::min<size_t>(3, bytes.size() - i)) < 0) break;
      }
      ::close(fd);
    });
  }
  ~PipeFeed() { writer_.join(); }
  int read_end = -1;

 private:
  std::thread writer_;
};

TEST(AgentRunTest, CollectStderrKeepsLinesUpToTheFirstBadOne) {
  const std::string long_line(20000, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"lines each end in a line feed", "a\nb", "a\nb\n"},
      {"carriage returns before a line feed go", "a\r\nb\r\n", "a\nb\n"},
      {"a lone carriage return stays", "a\rb\n", "a\rb\n"},
      {"empty lines stay", "\n\nc\n", "\n\nc\n"},
      {"a line that is not UTF-8 ends the text", "first\n\xff\xfe\nthird\n", "first\n"},
      {"a line longer than the buffer", long_line + "\nz\n", long_line + "\nz\n"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    PipeFeed feed(c.bytes);
    EXPECT_EQ(collect_stderr(feed.read_end), c.want) << c.name;
  }
}

// What is ever shown of standard error is its tail: the collection keeps no more than that,
// whatever the agent writes.
TEST(AgentRunTest, CollectStderrKeepsOnlyItsTail) {
  std::string many;
  for (int i = 0; many.size() < (size_t(3) << 20); ++i) many += "第 " + std::to_string(i) + " 行日志 é😀\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string ends_with;  // the kept text, trimmed
  } cases[] = {
      {"3 MiB of lines, then the last words", many + "[LA007] 最后\n", "行日志 é😀\n[LA007] 最后"},
      {"the last words, then 3 MiB of blank lines", "[LA007] 最后\n" + std::string(3 << 20, '\n'), "[LA007] 最后"},
      {"the last words, then one blank line of 3 MiB", "[LA007] 最后\n" + std::string(3 << 20, ' ') + "\n",
       "[LA007] 最后"},
  };
  for (const auto& c : cases) {
    PipeFeed feed(c.bytes);
    const std::string kept = collect_stderr(feed.read_end);
    EXPECT_LE(kept.size(), 2 * StderrTail::kKeepBytes) << c.name;
    EXPECT_TRUE(is_valid_utf8(kept)) << c.name;
    EXPECT_TRUE(trim_white_space(kept).ends_with(c.ends_with)) << c.name;
  }
}

// A line over the bound ends the reading, whether its end came in the same read or never.
TEST(AgentRunTest, LineReaderStopsAtALineOverItsBound) {
  const struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one byte over, its end in the same read", "0123456789\n0123456789a\nlater\n", {"0123456789"}},
      {"one byte over, no end", "ab\n0123456789a", {"ab"}},
      {"exactly the bound, no end", "0123456789", {"0123456789"}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    ::close(fds[1]);
    LineReader reader(fds[0], 10);
    std::vector<std::string> lines;
    while (const auto line = reader.next()) lines.emplace_back(*line);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(reader.too_long(), c.lines.size() == 1 && c.bytes.size() > 10) << c.name;
    ::close(fds[0]);
  }
}

TEST(AgentRunTest, RunFoldersNeverShareAMillisecond) {
  TempDir dir;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Folders already there for the next 50 milliseconds: the run must step past all of them.
  for (int i = 0; i < 50; ++i) {
    std::filesystem::create_directories(dir.path() / "mirevol-agent" / ("run-int-" + std::to_string(now + i)));
  }
  AgentRequest request;
  request.topic = "t";
  std::vector<uint64_t> stamps;
  for (int i = 0; i < 3; ++i) {
    auto run = prepare_run_folder(dir.path(), "run-int-", request);
    ASSERT_TRUE(run) << run.error();
    EXPECT_GE(run->stamp, uint64_t(now + 50));
    EXPECT_EQ(run->dir.filename().string(), "run-int-" + std::to_string(run->stamp));
    EXPECT_TRUE(std::filesystem::is_directory(run->app_dir));
    stamps.push_back(run->stamp);
  }
  EXPECT_LT(stamps[0], stamps[1]);
  EXPECT_LT(stamps[1], stamps[2]);
}

TEST(AgentRunTest, RunFolderFailuresNameTheStep) {
  TempDir dir;
  // A file where the folder of runs belongs.
  shelltest::write_file(dir.path() / "mirevol-agent", "");
  AgentRequest request;
  request.topic = "t";
  auto run = prepare_run_folder(dir.path(), "run-", request);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("无法创建输出目录：")) << run.error();
  EXPECT_GT(run.error().size(), std::string("无法创建输出目录：").size());
}

}  // namespace
}  // namespace mirevol
