/*
 * Tests file helpers against a real scratch directory: making folders, writing, removing, listing
 * and reading. Writes go to a temporary beside the target and reach the final name only once
 * complete, so the tests look at the target, at what a link points to and at leftover temporaries
 * after each failure. Write failures come back as LA013 with the path and the system's text, while
 * reads give a bare system error code. Two tests fork a child, one to confine a file size limit
 * and one to feed a pipe.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace la {
namespace {
namespace fs = std::filesystem;

// The mask can only be read by setting it, so it is zero for a moment before it is put back; a
// file made by another thread in between would get too wide a mode.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class Files : public ::testing::Test {
 protected:
  // Must stay declared before root_, which is initialised from it.
  test::ScratchDir scratch_{"files"};
  const fs::path root_ = scratch_.path();
};

TEST_F(Files, EnsureDirCreatesParentsAndAcceptsExisting) {
  const fs::path dir = root_ / "a" / "b" / "c";
  ASSERT_TRUE(ensure_dir(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(ensure_dir(dir));
  // The trailing slash gives the path an empty last component, which must not be taken for a
  // folder to create.
  EXPECT_TRUE(ensure_dir(root_ / "a" / "b" / ""));  // trailing slash on an existing directory
}

TEST_F(Files, EnsureDirUnderARegularFileFailsAsLA013) {
  test::spit(root_ / "file", "x");
  const fs::path dir = root_ / "file" / "sub";
  const AgentStatus r = ensure_dir(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "LA013");
  EXPECT_EQ(r.error().message, "创建目录失败 " + dir.string() + "：" + std::strerror(ENOTDIR));
  EXPECT_EQ(r.error().hint, "检查目录权限或改用 --out 指定可写目录");
}

TEST_F(Files, WriteFileCreatesParentsAndTruncates) {
  const fs::path file = root_ / "x" / "y" / "out.txt";
  // The explicit length 21 (12 + 1 + 8) carries the NUL through; a plain literal would end after
  // "long content".
  ASSERT_TRUE(write_file(file, std::string("long content\0with nul", 21)));
  EXPECT_EQ(test::slurp(file), std::string("long content\0with nul", 21));
  // Shorter than the 21 bytes before it, so any remainder of the old content would show.
  ASSERT_TRUE(write_file(file, "short"));
  EXPECT_EQ(test::slurp(file), "short");
  ASSERT_TRUE(write_file(file, ""));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(Files, WriteFileErrors) {
  test::spit(root_ / "file", "x");
  // The parent cannot be made: ensure_dir's error comes back as it is.
  const AgentStatus under_file = write_file(root_ / "file" / "sub" / "out.txt", "data");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().code, "LA013");
  EXPECT_EQ(under_file.error().message,
            "创建目录失败 " + (root_ / "file" / "sub").string() + "：" + std::strerror(ENOTDIR));

  // The file itself cannot be opened for writing.
  fs::create_directory(root_ / "dir");
  const AgentStatus on_dir = write_file(root_ / "dir", "data");
  ASSERT_FALSE(on_dir);
  EXPECT_EQ(on_dir.error().code, "LA013");
  EXPECT_EQ(on_dir.error().message,
            "写入文件失败 " + (root_ / "dir").string() + "：" + std::strerror(EISDIR));
  EXPECT_EQ(on_dir.error().hint, "检查目录权限或改用 --out 指定可写目录");
}

TEST_F(Files, RemovePathRemovesLinksNotTheirTargets) {
  test::spit(root_ / "tree" / "sub" / "f.txt", "x");
  test::spit(root_ / "target-dir" / "kept.txt", "kept");
  test::spit(root_ / "target-file", "kept");
  fs::create_directory_symlink(root_ / "target-dir", root_ / "link-dir");
  fs::create_symlink(root_ / "target-file", root_ / "link-file");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");

  remove_path(root_ / "tree");
  remove_path(root_ / "link-dir");
  remove_path(root_ / "link-file");
  remove_path(root_ / "dangling");
  // A path that does not exist is simply passed over.
  remove_path(root_ / "missing");

  // symlink_status looks at the link itself; a plain exists would follow it and could not tell a
  // removed link from a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-file")));
  EXPECT_EQ(test::slurp(root_ / "target-dir" / "kept.txt"), "kept");
  EXPECT_EQ(test::slurp(root_ / "target-file"), "kept");
  // A link with no target stays in place, unlike the two links above, so the name is not free
  // after remove_path.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "dangling")));

  test::spit(root_ / "plain", "x");
  remove_path(root_ / "plain");
  EXPECT_FALSE(fs::exists(root_ / "plain"));
}

TEST_F(Files, ListFilesSortsBytewiseFollowsLinksAndSkipsTheRest) {
  const fs::path d = root_ / "lib";
  test::spit(d / "b.txt", "b");
  test::spit(d / "A.txt", "A");
  test::spit(d / "a" / "z.txt", "z");
  test::spit(d / "a" / "b" / "c.txt", "c");
  test::spit(d / "a-b.txt", "-");  // "-" sorts before "/", so this comes before "a/..."
  test::spit(d / "\xC3\xA9.txt", "e");  // bytes 0xC3.. sort after ASCII
  test::spit(d / "bad\xFF.txt", "bad");
  test::spit(d / "back\\slash.txt", "\\");
  test::spit(root_ / "outside" / "o.txt", "o");
  fs::create_directory_symlink(root_ / "outside", d / "link-dir");
  fs::create_symlink(d / "b.txt", d / "link-file");
  fs::create_symlink(d / "nowhere", d / "dangling");
  // A FIFO is neither a regular file nor a directory, so it must be missing from the list, as must
  // the dangling link.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

  const auto files = list_files(d);
  std::vector<std::string> rels;
  for (const auto& [path, rel] : files) {
    rels.push_back(rel);
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  // Relative names are cleaned for output: a backslash becomes a slash and the invalid byte 0xFF
  // becomes U+FFFD. The order is by byte value, so "A" (0x41) comes before "a" (0x61) whatever the
  // locale.
  EXPECT_EQ(rels, (std::vector<std::string>{"A.txt", "a-b.txt", "a/b/c.txt", "a/z.txt",
                                            "b.txt", "back/slash.txt", "bad\uFFFD.txt",
                                            "link-dir/o.txt", "link-file", "\xC3\xA9.txt"}));
  // The returned path is the walked one and opens the real file, whatever its bytes.
  ASSERT_EQ(files.size(), rels.size());
  EXPECT_EQ(files[2].first, d / "a" / "b" / "c.txt");
  // Opening works because the path keeps the raw 0xFF byte; one rebuilt from the cleaned relative
  // name would not find the file.
  EXPECT_EQ(test::slurp(files[6].first), "bad");
  EXPECT_EQ(files[7].first, d / "link-dir" / "o.txt");
}

TEST_F(Files, ListFilesStopsAtLinkCycles) {
  const fs::path d = root_ / "lib";
  test::spit(d / "top.txt", "t");
  test::spit(d / "a" / "in.txt", "i");
  // A relative link target is resolved from the folder holding the link, so ".." in lib/a means
  // lib.
  fs::create_directory_symlink("..", d / "a" / "up");  // back to lib
  fs::create_directory_symlink(".", d / "a" / "self");
  fs::create_directory_symlink(d / "a", d / "again");  // not a cycle: a seen once more
  std::vector<std::string> rels;
  for (const auto& [path, rel] : list_files(d)) rels.push_back(rel);
  // The walk stops at a directory that is already on the way down to it, not at one seen
  // elsewhere. So in.txt is listed under both a and again, while up and self add nothing under
  // either.
  EXPECT_EQ(rels, (std::vector<std::string>{"a/in.txt", "again/in.txt", "top.txt"}));
}

TEST_F(Files, ListFilesOfWhatIsNotADirectoryIsEmpty) {
  test::spit(root_ / "file", "x");
  // A missing path, a plain file and an empty folder give the same empty list, so a caller who
  // must tell them apart has to check first.
  EXPECT_TRUE(list_files(root_ / "missing").empty());
  EXPECT_TRUE(list_files(root_ / "file").empty());
  fs::create_directory(root_ / "empty");
  EXPECT_TRUE(list_files(root_ / "empty").empty());
}


// ---- What the writer must never do -------------------------------------------------------

// The temporary files a write leaves beside its target (none, when it is done).
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  // Looks only at the entries directly in dir, and throws if dir does not exist.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(e.path().filename());
  return names;
}

TEST_F(Files, WriteFileRefusesALinkAtTheTargetAndLeavesWhatItPointsTo) {
  test::spit(root_ / "outside" / "precious", "keep me");
  fs::create_directory(root_ / "out");
  fs::create_symlink(root_ / "outside" / "precious", root_ / "out" / "data.js");
  // Writing through a dangling link would create the file it names, so this case needs its own
  // check that "nowhere" is still absent.
  fs::create_symlink(root_ / "outside" / "nowhere", root_ / "out" / "dangling.js");
  for (const char* name : {"data.js", "dangling.js"}) {
    const AgentStatus r = write_file(root_ / "out" / name, "PK overwritten");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, "LA013") << name;
    EXPECT_EQ(r.error().message, "写入文件失败 " + (root_ / "out" / name).string() + "：" + std::strerror(ELOOP));
    EXPECT_TRUE(fs::is_symlink(root_ / "out" / name)) << name;
  }
  EXPECT_EQ(test::slurp(root_ / "outside" / "precious"), "keep me");
  EXPECT_FALSE(fs::exists(root_ / "outside" / "nowhere"));
  EXPECT_TRUE(leftovers(root_ / "out").empty());
}

TEST_F(Files, WriteFileBelowRefusesLinksAmongTheFolders) {
  fs::create_directory(root_ / "outside");
  fs::create_directory(root_ / "out");
  fs::create_directory_symlink(root_ / "outside", root_ / "out" / "pkg");
  // The link is the first folder of the path, and the refusal must come before "content" is made
  // behind it, hence the check that outside stays empty.
  const AgentStatus r = write_file_below(root_ / "out", "pkg/content/library.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "LA013");
  EXPECT_EQ(r.error().message,
            "写入文件失败 " + (root_ / "out/pkg/content/library.json").string() + "：" + std::strerror(ELOOP));
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));

  // The leading slashes do not make the path absolute: the file lands in out/a/b.txt.
  ASSERT_TRUE(write_file_below(root_ / "out", "//a//b.txt", "x"));  // empty pieces name nothing
  EXPECT_EQ(test::slurp(root_ / "out" / "a" / "b.txt"), "x");
}

// Runs fn in a child whose files may not grow past `limit` bytes, so a write fails half way
// as on a full disk; the child's exit status.
template <class Fn>
int with_file_size_limit(rlim_t limit, Fn fn) {
  // The size limit holds for a whole process, so it is set in a child and the test process keeps
  // its own.
  const pid_t pid = ::fork();
  // The child leaves through _exit, which skips destructors and exit handlers, so the fixture is
  // torn down by the parent alone.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, for example 137 for signal 9, which
  // keeps it apart from the small values fn returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Files, AWriteCutShortLeavesTheOldFileWhole) {
  const fs::path file = root_ / "manifest.json";
  test::spit(file, "the old, whole file");
  const int status = with_file_size_limit(4096, [&] {
    // 1 MiB against a limit of 4096 bytes, so the write is sure to fail after it has begun.
    const AgentStatus r = write_file(file, std::string(1 << 20, 'n'));
    // A failed expectation in the child would not reach the parent, so the outcome travels as a
    // number: 1 when the write succeeded, 2 when the error text is wrong, 0 when all is as
    // expected.
    if (r) return 1;
    return r.error().message == "写入文件失败 " + file.string() + "：" + std::strerror(EFBIG) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::slurp(file), "the old, whole file");
  EXPECT_TRUE(leftovers(root_).empty());
}

TEST_F(Files, WriteFileReplacesTheFileAndKeepsTheMode) {
  const fs::path file = root_ / "a.zip";
  test::spit(file, "old");
  ASSERT_TRUE(write_file(file, "new", 0644));
  EXPECT_EQ(test::slurp(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The requested mode is cut by the umask as for any new file: 022 leaves 0644, 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~current_umask());
  EXPECT_TRUE(leftovers(root_).empty());
}

// A file written in pieces appears only at commit, whole; one dropped before it leaves
// neither the file nor its temporary beside it, and the old file stays as it was.
TEST_F(Files, FileWriterPutsPiecesInPlaceOnlyAtCommit) {
  const fs::path file = root_ / "sub" / "piece.txt";
  {
    // The folder "sub" does not exist yet; opening below the root creates it.
    auto w = FileWriter::open_below(root_, "sub/piece.txt", 0644);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w->write("first, "));
    ASSERT_TRUE(w->write("second"));
    // The pieces written so far must not be visible under the final name.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(w->commit());
  }
  EXPECT_EQ(test::slurp(file), "first, second");
  {
    // Goes out of scope at the end of this block without a commit, and that alone must discard the
    // temporary.
    auto w = FileWriter::open(file);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("never committed"));
  }
  EXPECT_EQ(test::slurp(file), "first, second");
  EXPECT_TRUE(leftovers(root_ / "sub").empty());

  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  auto through = FileWriter::open_below(root_, "link/x.txt");
  // The link is refused at open, before there is a writer to put data into.
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message, "写入文件失败 " + (root_ / "link" / "x.txt").string() + "：" + std::strerror(ELOOP));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// ---- Reading ----------------------------------------------------------------------------

TEST_F(Files, ReadFileChecksKindLinksAndSize) {
  test::spit(root_ / "real.txt", "0123456789");
  fs::create_symlink(root_ / "real.txt", root_ / "link.txt");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path path;
    ReadOptions options;
    int error;  // 0: reads "0123456789"
  };
  // The empty options follow links. The cap is inclusive: ten bytes pass at 10 and fail at 9. The
  // FIFO has no writer, so an ordinary blocking open for reading would hang the test.
  const Case cases[] = {
      {"plain", root_ / "real.txt", {}, 0},
      {"link followed", root_ / "link.txt", {}, 0},
      {"link refused", root_ / "link.txt", {.follow_links = false}, ELOOP},
      {"FIFO refused without blocking", root_ / "fifo", {.regular_only = true}, EINVAL},
      {"directory refused", root_, {.regular_only = true}, EINVAL},
      {"at the cap", root_ / "real.txt", {.max_bytes = 10}, 0},
      {"past the cap", root_ / "real.txt", {.max_bytes = 9}, EFBIG},
      {"missing", root_ / "none", {}, ENOENT},
  };
  for (const Case& c : cases) {
    auto r = read_file(c.path, c.options);
    if (c.error == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, "0123456789") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // The plain errno value is compared here, since read_file does not wrap its error in an LA
      // code.
      EXPECT_EQ(r.error().value(), c.error) << c.name;
    }
  }
}

TEST_F(Files, ReadFileCapsWhatItReadsPastTheKnownSize) {
  // A pipe has no size to check up front: the cap holds while reading.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds by default on Linux (65536 bytes), so writing it all before reading
  // would block; the child writes while the parent reads.
  const std::string data(100000, 'p');
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string_view left = data;
    // A write to a pipe may take only part of the data, so the loop goes on with the rest.
    while (!left.empty()) {
      const ssize_t n = ::write(fds[1], left.data(), left.size());
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Gives the pipe's read end a path, as read_file takes no descriptor.
  const fs::path path = "/proc/self/fd/" + std::to_string(fds[0]);
  // The read gives up after 70000 of the 100000 bytes. The read end is then closed before the
  // wait, so a child still blocked in write gets an error or SIGPIPE instead of hanging both
  // processes.
  auto r = read_file(path, {.max_bytes = 70000});
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EFBIG);
}

// read_at reads where it is asked, short only at the end of the file, and leaves the offset of
// the sequential reads alone.
TEST_F(Files, ReadAtReadsByPosition) {
  test::spit(root_ / "f", "0123456789");
  auto f = FileReader::open(root_ / "f");
  ASSERT_TRUE(f);
  char buf[8] = {};
  EXPECT_EQ(f->read_at(3, buf, 4).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Eight bytes are asked for at offset 8 of a ten byte file, so only the last two come back.
  EXPECT_EQ(f->read_at(8, buf, 8).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  // Starting past the end is not an error but a read of zero bytes.
  EXPECT_EQ(f->read_at(20, buf, 8).value(), 0u);
  // The first sequential read still starts at byte 0, although three positioned reads came before
  // it.
  EXPECT_EQ(f->read_some(buf, 3).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "012");
}

}  // namespace
}  // namespace la
