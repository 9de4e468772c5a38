// Links planted where a command writes, as another user of a shared folder or an earlier
// archive could leave them: the command never writes through them.
#include <gtest/gtest.h>

#include <functional>

#include "archive/zip.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

const std::string kNotes = std::string(AGENT_TEST_DATA) + "/generate/notes.md";

test::ProcessResult agent_in(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), AGENT_BIN);
  test::ProcessOptions opts;
  opts.env = {"DEEPSEEK_API_KEY="};
  opts.cwd = dir.string();
  return test::run_process(args, opts);
}

struct Case {
  const char* name;
  std::string link;                        // relative to the scratch folder
  std::function<void(const fs::path&)> prepare;  // anything else the command needs there
  std::vector<std::string> args;
};

// Each command with the output file it writes.
std::vector<Case> output_cases() {
  const std::string demo_zip = (test::package_fixtures() / "demo-1.0.0-deflated.zip").string();
  return {
      {"generate: the package ZIP", "work/ml-1.0.0.zip", nullptr,
       {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml"}},
      {"generate --emit app: data.js", "app/data.js", nullptr,
       {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml", "--emit", "app", "--app-dir",
        "app"}},
      {"generate --emit app: kb.js", "app/kb.js", nullptr,
       {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml", "--emit", "app", "--app-dir",
        "app"}},
      {"unpack: a package file", "out/pkg/inner/f.txt",
       [](const fs::path& dir) { test::spit(dir / "p.zip", write_zip({{"pkg/inner/f.txt", "new"}}).value()); },
       {"unpack", "p.zip", "-o", "out", "--force"}},
      {"bundle: the collection ZIP", "out/set-1.2.3.zip", nullptr,
       {"bundle", demo_zip, "--name", "set", "--version", "1.2.3", "-o", "out", "--force"}},
  };
}

using MakeLink = void (*)(const fs::path& target, const fs::path& link);
using Check = std::function<void(const Case&, const fs::path& dir, const test::ProcessResult&)>;

// Runs every case in a fresh folder where make_link has planted, at the case's output, a link
// to a file outside, which must keep its bytes; check then judges the outcome.
void run_with_planted_links(MakeLink make_link, const Check& check) {
  for (const Case& c : output_cases()) {
    test::ScratchDir dir("planted-link");
    const fs::path precious = dir.path() / "outside" / "precious";
    test::spit(precious, "keep me");
    fs::create_directories((dir.path() / c.link).parent_path());
    make_link(precious, dir.path() / c.link);
    if (c.prepare) c.prepare(dir.path());

    const test::ProcessResult r = agent_in(dir.path(), c.args);
    EXPECT_EQ(test::slurp(precious), "keep me") << c.name;
    check(c, dir.path(), r);
  }
}

TEST(PlantedLinks, NoCommandWritesThroughALinkAtItsOutput) {
  run_with_planted_links(
      [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); },
      [](const Case& c, const fs::path& dir, const test::ProcessResult& r) {
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("[LA013] 写入文件失败 " + c.link + "：", 0), 0u) << c.name << "\n" << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.name;
      });
}

TEST(PlantedLinks, AHardLinkAtTheOutputIsReplacedNotWrittenThrough) {
  // Nothing tells a hard link from the file itself, so a write must never open the old file:
  // the new one is renamed over its name, and the file it shared stays as it was.
  run_with_planted_links(
      [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); },
      [](const Case& c, const fs::path& dir, const test::ProcessResult& r) {
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(fs::hard_link_count(dir / "outside" / "precious"), 1u) << c.name;
        EXPECT_NE(test::slurp(dir / c.link), "keep me") << c.name;
      });
}

TEST(PlantedLinks, AWorkFolderThatIsALinkIsReplacedNotWrittenThrough) {
  test::ScratchDir dir("planted-work");
  fs::create_directories(dir.path() / "outside");
  fs::create_directories(dir.path() / "work");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "work" / "ml");
  const test::ProcessResult r =
      agent_in(dir.path(), {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "work" / "ml"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "work" / "ml" / "library.json"));
}

}  // namespace
}  // namespace la
