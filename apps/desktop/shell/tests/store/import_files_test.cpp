// The kept import files: tokens that cannot be guessed and serve once, the served paths that
// carry a token, and that a claimed token opens the listed file and no other.
#include "store/import_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "fake_shell.h"
#include "store/import_path.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;

ListedFile named(const std::string& rel) {
  ListedFile f;
  f.rel = rel;
  return f;
}

TEST(ImportFilesTest, TokensServeOnceAndOnlyWhenHandedOut) {
  ImportFiles kept;
  std::set<std::string> tokens;
  for (int i = 0; i < 64; ++i) tokens.insert(kept.keep(named("f" + std::to_string(i))));
  EXPECT_EQ(tokens.size(), 64u) << "every file its own token";
  EXPECT_EQ(kept.waiting(), 64u);
  for (const std::string& t : tokens) {
    // A served path carries exactly what keep() hands out.
    EXPECT_EQ(import_token_of(std::string(kImportFileRoute) + t), t);
  }

  const std::string first = *tokens.begin();
  const auto file = kept.claim(first);
  ASSERT_TRUE(file);
  EXPECT_FALSE(kept.claim(first)) << "a token is spent by its first claim";
  // A token of the right form that was never handed out, and a near miss of a real one.
  std::string near = *std::next(tokens.begin());
  near.back() = near.back() == '0' ? '1' : '0';
  for (const std::string& t : {std::string(32, '0'), near, std::string(), std::string("x")}) {
    EXPECT_FALSE(kept.claim(t)) << t;
  }
  EXPECT_EQ(kept.waiting(), 63u);
}

TEST(ImportFilesTest, OnlyAWellFormedTokenBelowTheRouteIsOne) {
  const std::string t(32, 'a');
  struct Case {
    std::string path;
    bool token;
  };
  const std::vector<Case> cases = {
      {"/import-file/" + t, true},
      {"/import-file/" + t + "/", false},
      {"/import-file/" + t.substr(1), false},
      {"/import-file/" + t + "a", false},
      {"/import-file/" + std::string(31, 'a') + "A", false},
      {"/import-file/../" + t.substr(3), false},
      {"/import-file/", false},
      {"/import-files/" + t, false},
      {"/index.html", false},
      {"import-file/" + t, false},
  };
  for (const auto& c : cases) EXPECT_EQ(import_token_of(c.path).has_value(), c.token) << c.path;
}

// What a claimed token opens: the file the listing saw, or the read error the page shows.
TEST(ImportFilesTest, AClaimedTokenOpensTheListedFileAndNoOther) {
  shelltest::TempDir dir;
  const fs::path root = dir.path() / "lib";
  fs::create_directories(root);
  const auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  const auto listed = [&](const std::string& name) {
    auto r = list_import_path(root.string());
    EXPECT_TRUE(r.ok()) << r.error();
    for (const auto& f : *r) {
      if (f.rel == name) return f;
    }
    ADD_FAILURE() << name << " not listed";
    return ListedFile{};
  };
  put(dir.path() / "secret.txt", "private");

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;  // done to the file after it was listed
    std::string bytes;                            // what the open file gives, when it opens
    int err;                                      // else the error named in the text
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, "bytes", 0},
      {"rewritten in place", [&](const fs::path& p) { put(p, "BYTES"); }, "BYTES", 0},
      {"replaced by another file",
       [&](const fs::path& p) {
         put(fs::path(p) += ".new", "other");
         fs::rename(fs::path(p) += ".new", p);
       },
       "", ENOENT},
      {"replaced by a link to a file outside",
       [&](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(dir.path() / "secret.txt", p);
       },
       "", ELOOP},
      {"replaced by a FIFO",
       [&](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "", ENOENT},
      {"removed", [&](const fs::path& p) { fs::remove(p); }, "", ENOENT},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".bin";
    put(root / name, "bytes");
    const ListedFile file = listed(name);
    c.change(root / name);
    auto fd = open_listed_file(file);
    ASSERT_EQ(fd.ok(), c.err == 0) << c.what;
    if (fd.ok()) {
      std::string got(64, '\0');
      got.resize(size_t(std::max<ssize_t>(0, ::read(*fd, got.data(), got.size()))));
      ::close(*fd);
      EXPECT_EQ(got, c.bytes) << c.what;
    } else {
      EXPECT_EQ(fd.error(), "读取 " + (root / name).string() + " 失败：" + std::strerror(c.err)) << c.what;
    }
  }
}

}  // namespace
}  // namespace mirevol
