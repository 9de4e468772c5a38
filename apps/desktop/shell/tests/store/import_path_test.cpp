// Import listings of real folders: what is taken and left out, the relative paths, the size
// budget (sparse files, so no real data is written), links and the error texts; and the command's
// records, whose bytes are read back through their tokens.
#include "store/import_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "bounded_child.h"
#include "shell_fixture.h"
#include "util/path_text.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file of `size` bytes that takes no disk space.
void sparse(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

// The bytes behind a descriptor, which it closes.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// rel -> bytes of each listed file, read the way the scheme reads it.
std::map<std::string, std::string> records(const std::vector<ListedFile>& list) {
  std::map<std::string, std::string> out;
  for (const auto& f : list) {
    auto fd = open_listed_file(f);
    EXPECT_TRUE(fd.ok()) << f.rel << ": " << fd.error();
    out[f.rel] = fd.ok() ? read_fd(*fd) : "";
  }
  return out;
}

class ImportPathTest : public ::testing::Test {
 protected:
  shelltest::TempDir dir;
  fs::path root() const { return dir.path() / "lib one"; }
};

TEST_F(ImportPathTest, APackageFolderWithoutHiddenEntries) {
  put(root() / "manifest.json", "{\"m\":1}");
  put(root() / "content" / "library.json", "{}");
  put(root() / "resources" / "images" / "a.png", std::string("\x89PNG\0\1", 6));
  put(root() / ".DS_Store", "junk");
  put(root() / ".git" / "HEAD", "ref");
  put(root() / "content" / ".hidden.json", "x");
  auto r = list_import_path(root().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(records(*r), (std::map<std::string, std::string>{{"content/library.json", "{}"},
                                                             {"manifest.json", "{\"m\":1}"},
                                                             {"resources/images/a.png",
                                                              std::string("\x89PNG\0\1", 6)}}));
}

TEST_F(ImportPathTest, ARootThatIsAFileGivesOneRecordUnderItsOwnName) {
  put(root() / "library.json", "{\"a\":1}");
  auto r = list_import_path((root() / "library.json").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(records(*r), (std::map<std::string, std::string>{{"library.json", "{\"a\":1}"}}));

  // Named through a link, the root is followed; the record keeps the name that was given.
  fs::create_symlink(root() / "library.json", dir.path() / "named.json");
  auto linked = list_import_path((dir.path() / "named.json").string());
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(records(*linked), (std::map<std::string, std::string>{{"named.json", "{\"a\":1}"}}));

  // A name that is not UTF-8 is replaced.
  put(dir.path() / "bad\xff.json", "z");
  auto bad = list_import_path((dir.path() / "bad\xff.json").string());
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_EQ(records(*bad), (std::map<std::string, std::string>{{"import.json", "z"}}));
}

TEST_F(ImportPathTest, LinksInsideTheFolderAreSkipped) {
  const fs::path outside = dir.path() / "outside";
  put(outside / "secret.txt", "private");
  put(root() / "kept.json", "k");
  fs::create_symlink(outside / "secret.txt", root() / "file-link.txt");
  fs::create_symlink(outside, root() / "folder-link");
  fs::create_symlink(root() / "missing", root() / "dangling");
  auto r = list_import_path(root().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(records(*r), (std::map<std::string, std::string>{{"kept.json", "k"}}));
}

TEST_F(ImportPathTest, FileNamesThatAreNotUtf8AreReplacedInTheirPath) {
  put(root() / "sub\xfe" / "a.json", "1");
  auto r = list_import_path(root().string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(records(*r).count("sub\xEF\xBF\xBD/a.json"), 1u);
}

TEST_F(ImportPathTest, ARootThatDoesNotExist) {
  EXPECT_EQ(list_import_path((dir.path() / "nothing").string()).error(), "路径不存在");
  EXPECT_EQ(list_import_path("").error(), "路径不存在");
}

// The system sees a path only up to a NUL: the existing folder before it was walked again and
// again for good, growing without end.
TEST_F(ImportPathTest, ARootWithANulIsRefusedAtOnce) {
  put(root() / "sub" / "a.json", "{}");
  for (const std::string& tail : {std::string("\0/x", 3), std::string("\0", 1), std::string("/sub\0/x", 7)}) {
    const std::string named = root().string() + tail;
    const std::string got = shelltest::in_bounded_child([&] {
      const auto r = list_import_path(named);
      return r ? "listed " + std::to_string(r->size()) : r.error();
    });
    EXPECT_EQ(got, kPathNulText) << tail.size();
  }
}

// Root may read anything, so each case runs as an unprivileged user when the tests run as root.
TEST_F(ImportPathTest, WhatCannotBeReadFailsTheWholeCall) {
  put(root() / "a.json", "1");
  fs::create_directories(root() / "locked");
  struct Case {
    const char* what;
    fs::path locked;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder that cannot be listed", root() / "locked", std::string("读取目录失败：") + std::strerror(EACCES)},
      {"a file that cannot be read", root() / "a.json",
       "读取 " + (root() / "a.json").string() + " 失败：" + std::strerror(EACCES)},
  };
  const auto run = [&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    auto r = list_import_path(root().string());
    std::fprintf(stderr, "error=%s\n", r.ok() ? "none" : r.error().c_str());
    ::_exit(0);
  };
  for (const auto& c : cases) {
    for (const fs::path& p : {dir.path(), root(), root() / "a.json", root() / "locked"}) {
      fs::permissions(p, fs::perms::all);
    }
    fs::permissions(c.locked, fs::perms::none);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "error=" + c.error) << c.what;
    fs::permissions(c.locked, fs::perms::owner_all);
  }
}

TEST_F(ImportPathTest, AFileSwappedForALinkAfterTheListingIsNotRead) {
  put(dir.path() / "secret.txt", "private");
  fs::create_directories(root());
  fs::create_symlink(dir.path() / "secret.txt", root() / "swapped.json");
  std::vector<ListedFile> list;
  uint64_t total = 0;
  const auto r = push_import_file(root() / "swapped.json", "swapped.json", list, total);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取 " + (root() / "swapped.json").string() + " 失败：" + std::strerror(ELOOP));
  EXPECT_TRUE(list.empty());
}

// The budget against the sizes the file system reports, checked before a file is read.
TEST_F(ImportPathTest, TheBudgetAcceptsExactly256MiBAndRefusesOneByteMore) {
  put(root() / "small", "abc");
  struct Case {
    const char* what;
    uint64_t before;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"reaching the budget exactly", kMaxImportBytes - 3, true},
      {"one byte past it", kMaxImportBytes - 2, false},
  };
  for (const auto& c : cases) {
    std::vector<ListedFile> list;
    uint64_t total = c.before;
    const auto r = push_import_file(root() / "small", "small", list, total);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    EXPECT_EQ(list.size(), c.ok ? 1u : 0u) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "学习库超过 256 MB，请拆分后再导入") << c.what;
    }
  }
}

TEST_F(ImportPathTest, FoldersOverTheBudgetFailAndOneOfExactly256MiBPasses) {
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  // A folder's files are taken before its subfolders, so only the 60 MiB file is read here.
  sparse(root() / "over" / "b.bin", 60 * kMiB);
  sparse(root() / "over" / "sub" / "a.bin", 200 * kMiB);
  EXPECT_EQ(list_import_path((root() / "over").string()).error(), "学习库超过 256 MB，请拆分后再导入");

  sparse(root() / "one" / "huge.bin", kMaxImportBytes + 1);
  EXPECT_EQ(list_import_path((root() / "one").string()).error(), "学习库超过 256 MB，请拆分后再导入");

  sparse(root() / "exact" / "a.bin", 200 * kMiB);
  sparse(root() / "exact" / "sub" / "b.bin", 56 * kMiB);
  auto r = list_import_path((root() / "exact").string());
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, uint64_t> sizes;
  for (const auto& f : *r) sizes[f.rel] = f.size;
  EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{{"a.bin", 200 * kMiB}, {"sub/b.bin", 56 * kMiB}}));
}

class ImportCommandTest : public shelltest::ShellTest {
 protected:
  ImportFiles& kept() { return *shell.managed().get<ImportFiles>(); }
};

// Each record names its file and the address of its bytes; the address's token gives that file
// once, and a failed call hands out no token.
TEST_F(ImportCommandTest, ThePageReadsAFolderByItsRoot) {
  put(dir.path() / "lib" / "x.json", "{}");
  put(dir.path() / "lib" / "sub" / "y.bin", "yy");
  const json answer = route({{"cmd", "read_import_path"}, {"args", {{"root", (dir.path() / "lib").string()}}}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  std::map<std::string, std::string> got;
  for (const json& rec : answer["value"]) {
    ASSERT_EQ(rec.size(), 2u) << rec.dump();
    const std::string url = rec.at("url").get<std::string>();
    const auto token = import_token_of(url);
    ASSERT_TRUE(token) << url;
    auto file = kept().claim(*token);
    ASSERT_TRUE(file) << url;
    EXPECT_FALSE(kept().claim(*token)) << "a token serves once";
    auto fd = open_listed_file(*file);
    ASSERT_TRUE(fd.ok()) << fd.error();
    got[rec.at("path").get<std::string>()] = read_fd(*fd);
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"sub/y.bin", "yy"}, {"x.json", "{}"}}));
  EXPECT_EQ(kept().waiting(), 0u);

  shelltest::expect_answer(route({{"cmd", "read_import_path"}, {"args", {{"root", "/no/such/place"}}}}), false,
                         "路径不存在", "missing");
  // A relative root names whatever folder the program was started in.
  for (const char* relative : {".", "lib", "./lib"}) {
    shelltest::expect_answer(route({{"cmd", "read_import_path"}, {"args", {{"root", relative}}}}), false,
                             kImportRelativeText, relative);
  }
  sparse(dir.path() / "big" / "a.bin", 200 << 20);
  sparse(dir.path() / "big" / "b.bin", 60 << 20);
  shelltest::expect_answer(route({{"cmd", "read_import_path"}, {"args", {{"root", (dir.path() / "big").string()}}}}),
                         false, "学习库超过 256 MB，请拆分后再导入", "too large");
  EXPECT_EQ(kept().waiting(), 0u) << "a failed call keeps nothing";
}

}  // namespace
}  // namespace mirevol
