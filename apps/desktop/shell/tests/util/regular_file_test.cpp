// The one reader of files the program did not write: regular files only, never held by a FIFO
// or a device at the name, never more than its bound.
#include "util/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "bounded_child.h"
#include "fake_shell.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::in_bounded_child;
using shelltest::spit;

// "text:<contents>", "nothing" or "error:<text>".
std::string outcome(const Result<std::optional<std::string>>& r) {
  if (!r) return "error:" + r.error();
  return *r ? "text:" + **r : "nothing";
}

TEST(RegularFileTest, OnlyARegularFileWithinItsBoundIsRead) {
  shelltest::TempDir dir;
  const fs::path at = dir.path() / "x.json";
  struct Case {
    const char* what;
    std::function<void()> make;  // puts something at `at`
    uint64_t max;
    LastLink links;
    std::string want;
  };
  const std::string not_regular = std::string("error:") + kNotRegularFileText;
  const std::vector<Case> cases = {
      {"a file within its bound", [&] { spit(at, "abc"); }, 3, LastLink::Follow, "text:abc"},
      {"an empty file", [&] { spit(at, ""); }, 0, LastLink::Follow, "text:"},
      {"a file one byte over", [&] { spit(at, "abcd"); }, 3, LastLink::Follow, "error:" + too_large_text(3)},
      {"nothing there", [] {}, 3, LastLink::Follow, "nothing"},
      {"a FIFO that nobody writes", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, 1 << 20, LastLink::Follow,
       not_regular},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", at); }, 1 << 20, LastLink::Follow, not_regular},
      {"a folder", [&] { fs::create_directory(at); }, 1 << 20, LastLink::Follow, not_regular},
      {"a link to a file, followed", [&] {
         spit(dir.path() / "real", "real");
         fs::create_symlink(dir.path() / "real", at);
       }, 10, LastLink::Follow, "text:real"},
      {"a link to a file, refused", [&] {
         spit(dir.path() / "real", "real");
         fs::create_symlink(dir.path() / "real", at);
       }, 10, LastLink::Refuse, std::string("error:") + std::strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(at, ec);
    fs::remove(dir.path() / "real", ec);
    c.make();
    EXPECT_EQ(in_bounded_child([&] { return outcome(read_regular_file(at, c.max, c.links)); }), c.want) << c.what;
  }
}

// A file whose reported size is not what it holds (the kernel's files report 0) is still cut at
// the bound while it is read.
TEST(RegularFileTest, AFileLongerThanItsReportedSizeIsCutAtTheBound) {
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  EXPECT_EQ(outcome(read_regular_file("/proc/self/status", 16)), "error:" + too_large_text(16));
  const auto whole = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole && *whole);
  EXPECT_NE((*whole)->find("Name:"), std::string::npos);
}

TEST(RegularFileTest, TheSizeRefusalNamesItsBound) {
  EXPECT_EQ(too_large_text(uint64_t(256) << 20), "文件超过 256 MiB，不予读取");
  EXPECT_EQ(too_large_text(3), "文件超过 3 字节，不予读取");
}

}  // namespace
}  // namespace mirevol
