/*
 * Checks how command-line arguments turn into a generation request, settings, stage inputs and
 * package metadata, without running a generation. Arguments go through parse_args, and the parsed
 * options are then handed to read_generate_options or package_meta. The two fixture helpers put
 * the command name in front, and one of them also points the output into a scratch folder. Both
 * unwrap the parse result unchecked, so argument lists used here must parse; only the reading step
 * hands its errors back to the test.
 */
#include "cli/generate_options.h"

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "base/hash.h"
#include "support/package_fixture.h"
#include "base/util.h"

namespace la {
namespace {

class GenerateOptionsTest : public ::testing::Test {
 protected:
  // The command line with --out pointing into the scratch folder.
  AgentResult<GenerateOptions> read(std::vector<std::string> args) {
    args.insert(args.begin(), {"generate", "--out", (dir_.path() / "out").string()});
    return read_generate_options(parse_args(args).value());
  }
  CliOptions cli(std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    return parse_args(args).value();
  }
  test::ScratchDir dir_{"gen-options"};
};

// Out-of-range counts move to the nearest limit: pages 0 gives 1 and 99 gives 30, depth 5 gives 3,
// sections 1 gives 2 and 40 gives 24, cases 80 gives 50. Text that is not a plain whole number ("
// 5", "abc", "1e2") leaves the default, while "+20" reads as 20. Of a repeated option the last one
// counts.
TEST_F(GenerateOptionsTest, NumbersAreClampedOrIgnored) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t pages, depth, per_section, max_sections, cases;
    // Empty means that no total was asked for, which is also the outcome for 0 and for -3.
    std::optional<std::uint64_t> questions;
  };
  // Defaults: 8 pages, depth 1, 3 per section, 12 sections, no cases.
  const std::vector<Case> cases = {
      {{}, 8, 1, 3, 12, 0, {}},
      {{"--pages", "0", "--depth", "5", "--sections", "1", "--cases", "80", "--questions", "0", "--per-section", "0"}, 1, 3, 1, 2, 50, {}},
      {{"--pages", "99", "--depth", "2", "--sections", "40", "--cases", "7", "--questions", "+20"}, 30, 2, 3, 24, 7, 20},
      {{"--pages", " 5", "--sections", "abc", "--questions=-3", "--cases", "1e2"}, 8, 1, 3, 12, 0, {}},
      {{"--pages", "3", "--pages", "4", "--per-section", "6"}, 4, 1, 6, 12, 0, {}},
  };
  for (const Case& c : cases) {
    auto g = read(c.args);
    ASSERT_TRUE(g.ok()) << g.error().message;
    const std::string name = join_strings(c.args, " ");
    EXPECT_EQ(g->request.max_pages, c.pages) << name;
    // The page limit is kept in both the request and the settings, and the two must agree.
    EXPECT_EQ(g->settings.max_pages, c.pages) << name;
    EXPECT_EQ(g->request.max_depth, c.depth) << name;
    EXPECT_EQ(g->request.per_section, c.per_section) << name;
    EXPECT_EQ(g->request.max_sections, c.max_sections) << name;
    EXPECT_EQ(g->request.case_total, c.cases) << name;
    EXPECT_EQ(g->request.question_total, c.questions) << name;
  }
  // Unlike --pages, where 0 is raised to 1, this limit has no lower bound above zero.
  auto zero = read({"--min-chars", "0"});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->settings.min_content_chars, 0u) << "0 is taken as given";
}

TEST_F(GenerateOptionsTest, EmitOutlineAndSourcesAreNamedForTheStages) {
  // The app folder is dropped unless the app is what gets emitted.
  const auto web = read({"--emit", "web", "--app-dir", "x"});
  EXPECT_FALSE(web->inputs.emit_app);
  EXPECT_FALSE(web->inputs.app_dir);
  EXPECT_EQ(read({"--emit", "app", "--app-dir", "x"})->inputs.app_dir, std::filesystem::path("x"));
  const auto blank = read({"--emit", "app", "--app-dir", "  "});
  EXPECT_TRUE(blank->inputs.emit_app);
  EXPECT_FALSE(blank->inputs.app_dir) << "a blank folder is none, which the resolve stage refuses";

  auto g = read({"--text", "内联一", "--source", "notes.md", "--text", "内联二", "--seed", "s1", "--url", "u1", "--url", "u2",
                 "--topic", "a", "--topic", " b ", "--mock", "--web", "false", "--outline", "a.json", "--outline", "b.json"});
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->inputs.sources, std::vector<std::string>{"notes.md"});
  EXPECT_EQ(g->inputs.texts, (std::vector<std::string>{"内联一", "内联二"}));
  EXPECT_EQ(g->inputs.outline_path, "b.json");
  // Files and inline texts are only named in the inputs; the request's own sources stay empty at
  // this point.
  EXPECT_TRUE(g->request.sources.empty());
  // The --url values come before the --seed values, although s1 stands first on the command line.
  EXPECT_EQ(g->request.web_seeds, (std::vector<std::string>{"u1", "u2", "s1"}));
  // The last topic wins and keeps its spaces.
  EXPECT_EQ(g->request.topic, " b ");
  EXPECT_TRUE(g->request.mock);
  EXPECT_FALSE(g->request.web);
}

// The options are a plain request: faults that only reading or making something shows, and
// those the stages refuse in their turn, pass here, and nothing is read, fetched or made.
TEST_F(GenerateOptionsTest, ReadingTheOptionsReadsAndMakesNothing) {
  // A plain file, so that file/sub below can never be created as a folder.
  test::spit(dir_.path() / "file", "x");
  const std::filesystem::path unmade = dir_.path() / "never" / "made";
  for (const std::filesystem::path& out : {unmade, dir_.path() / "file" / "sub"}) {
    // Uses cli() rather than read(), so the --out given here is the only one.
    auto g = read_generate_options(cli({"--out", out.string(), "--emit", "app", "--outline", (dir_.path() / "none.json").string(),
                                        "--source", (dir_.path() / "absent.md").string(), "--source",
                                        "https://u:p@example.org/a.md", "--questions", "3", "--cases", "5"}));
    ASSERT_TRUE(g.ok()) << out << ": " << g.error().message;
    EXPECT_EQ(g->settings.out_dir, out.string());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "never"));
}

TEST_F(GenerateOptionsTest, PackageMetadataDefaultsAndOverrides) {
  LibraryRecord lib;
  lib.title = "Machine Learning 入门";
  lib.subject = "机器学习";
  lib.category = "通识";
  lib.description = "描述";
  AgentSettings settings;
  const PackageMeta d = package_meta(cli({}), lib, "mock", settings);
  // The slug takes the Latin words of the title, in lower case and joined by a hyphen, and leaves
  // out the Chinese part.
  EXPECT_EQ(d.slug, "machine-learning");
  EXPECT_EQ(d.version, "1.0.0");
  EXPECT_EQ(d.title, lib.title);
  EXPECT_EQ(d.rights, "original");
  EXPECT_EQ(d.license, "CC-BY-NC-4.0");
  EXPECT_EQ(d.updated, today_date());
  EXPECT_EQ(d.language, "zh-CN");
  EXPECT_EQ(d.author, "Mirevol Learning Agent");
  // Without --tags the subject becomes the single tag; the category is not used.
  EXPECT_EQ(d.tags, std::vector<std::string>{"机器学习"});
  EXPECT_EQ(d.min_app_version, "1.0.0");
  EXPECT_EQ(d.generator, "mirevol-agent/mock");
  EXPECT_EQ(d.generator_version, "1.0.0");
  // Only the part of the mode before the plus sign goes into the generator name.
  EXPECT_EQ(package_meta(cli({}), lib, "llm+web", settings).generator, "mirevol-agent/llm");

  // Blank values are not treated alike: title, author and updated fall back to their defaults,
  // while an empty --rights is kept. The tag list " a, ,b ," is split at commas, trimmed and freed
  // of empty items, which leaves a and b.
  const PackageMeta o = package_meta(
      cli({"--slug", "my-pack", "--title", " ", "--rights=", "--updated=", "--author", "  ", "--tags", " a, ,b ,", "--year",
           "2024", "--exam", "考试", "--description", "新描述", "--min-app-version", "2.0.0", "--language", "en"}),
      lib, "mock", settings);
  EXPECT_EQ(o.slug, "my-pack");
  EXPECT_EQ(o.title, lib.title) << "a blank title does not win";
  EXPECT_EQ(o.rights, "") << "given, even empty";
  EXPECT_EQ(o.updated, today_date());
  EXPECT_EQ(o.author, "Mirevol Learning Agent");
  EXPECT_EQ(o.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.year, "2024");
  EXPECT_EQ(o.exam, "考试");
  EXPECT_EQ(o.description, "新描述");
  EXPECT_EQ(o.min_app_version, "2.0.0");
  EXPECT_EQ(o.language, "en");
  // A list with nothing but blanks counts as no list, so the subject is used again.
  EXPECT_EQ(package_meta(cli({"--tags", " , ,"}), lib, "mock", settings).tags, std::vector<std::string>{"机器学习"});

  // A title without Latin words gives no readable slug, so the first 8 hex digits of its SHA-1 are
  // used; the same title therefore gives the same slug each time.
  lib.title = "机器学习";
  EXPECT_EQ(package_meta(cli({}), lib, "mock", settings).slug, "study-" + sha1_hex("机器学习").substr(0, 8));
}

}  // namespace
}  // namespace la
