// Inputs that never end or claim sizes no real file has: /dev/zero, a FIFO nobody writes to,
// sparse files far past the read cap. Every command answers at once with an error that names
// the path; none hangs or runs out of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kTimeoutSeconds = 20;  // a hang ends as status 142, not as a stuck ctest

// A file that claims 50 GB and costs no disk.
void sparse(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, off_t{50} << 30), 0) << path;
  ::close(fd);
}

TEST(EndlessInputs, EveryReadAnswersAtOnceWithTheReasonAndThePath) {
  test::ScratchDir dir("endless");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  sparse(dir.path() / "pkg" / "figures" / "big.png");
  sparse(dir.path() / "huge.zip");
  sparse(dir.path() / "huge.json");
  sparse(dir.path() / "huge.md");
  const std::string invalid = std::strerror(EINVAL);
  const std::string too_large = "文件过大（上限 1 GiB）";
  const std::vector<std::string> generate = {"generate", "--mock", "--topic", "t"};
  auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // a line of the verify report on stdout, else the first line of stderr
  };
  const std::vector<Case> cases = {
      {"verify a device", {"verify", "/dev/zero"}, "  E LA013 /dev/zero — 读取包失败 /dev/zero：" + invalid},
      {"verify a FIFO", {"verify", "fifo"}, "  E LA013 fifo — 读取包失败 fifo：" + invalid},
      {"verify a folder holding a sparse file", {"verify", "pkg"},
       "  E LA013 pkg — 读取包失败 pkg/figures/big.png：" + too_large},
      {"unpack a device", {"unpack", "/dev/zero", "-o", "x"}, "[LA013] 读取 ZIP 失败 /dev/zero：" + invalid},
      {"unpack a FIFO", {"unpack", "fifo", "-o", "x"}, "[LA013] 读取 ZIP 失败 fifo：" + invalid},
      {"unpack a sparse file", {"unpack", "huge.zip", "-o", "x"}, "[LA013] 读取 ZIP 失败 huge.zip：" + too_large},
      {"outline from a device", with(generate, {"--outline", "/dev/zero"}), "[LA004] 不是文件：/dev/zero"},
      {"outline from a FIFO", with(generate, {"--outline", "fifo"}), "[LA004] 不是文件：fifo"},
      {"outline from a sparse file", with(generate, {"--outline", "huge.json"}),
       "[LA013] 读取文件失败 huge.json：" + too_large},
      {"source from a sparse file", with(generate, {"--source", "huge.md"}),
       "[LA013] 读取文件失败 huge.md：文件过大（上限 256 MiB）"},  // sources have a cap of their own
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.env = {"DEEPSEEK_API_KEY="};
    opts.cwd = dir.path().string();
    opts.timeout_seconds = kTimeoutSeconds;
    const test::ProcessResult r = test::run_process(argv, opts);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    const bool report = c.args.front() == "verify";
    const std::string& text = report ? r.out : r.err;
    if (report) {
      EXPECT_NE(text.find("\n" + c.expected + "\n"), std::string::npos) << c.name << "\n" << text;
    } else {
      EXPECT_EQ(text.substr(0, text.find('\n')), c.expected) << c.name << "\n" << text;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

}  // namespace
}  // namespace la
