// `generate` run as a user runs it: the real binary in a scratch folder, its files checked
// with the agent's own verifier and the page's way of reading data.js and kb.js.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "base/json.h"
#include "support/html_check.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

const std::string kNotes = std::string(AGENT_TEST_DATA) + "/generate/notes.md";

// Inline text of about 700 effective characters, as a learner pastes it.
std::string pasted_text() {
  // The running number makes every line different. The total has to stay above the 400 effective
  // characters that generate's LA011 hint names as the minimum, because most tests here use this
  // text as their only source.
  std::string t;
  for (int i = 1; i <= 24; ++i)
    t += "第" + std::to_string(i) + "条：光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，因此植物需要光照。\n";
  return t;
}

// Runs the binary inside a scratch folder that is new for each test. Paths in the arguments and in
// the expected messages are therefore relative, such as work/ml-notes-1.0.0, and can be compared
// as exact text.
class GenerateCommand : public ::testing::Test {
 protected:
  test::ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.env = std::move(env);
    // Added to every run made through this helper, after the caller's own variables, so these
    // tests work without a key. SecretsNeverShow needs one and starts the process itself.
    opts.env.push_back("DEEPSEEK_API_KEY=");
    return test::run_process(args, opts);
  }
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  test::ScratchDir dir_{"gen-cmd"};
};

// Reports a parse error with the first 400 characters of the text and then returns a default
// value. EXPECT is used because a function that returns a value cannot hold an ASSERT.
JsonValue parse(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error()) << "\n" << text.substr(0, 400);
  return v.ok() ? v.value() : JsonValue();
}

// What the page does: JSON.parse of the text after "window.X=" without its final ";".
JsonValue page_global(const std::string& js, const std::string& global) {
  const std::string marker = "window." + global + "=";
  const std::size_t at = js.find(marker);
  EXPECT_NE(at, std::string::npos);
  std::string body = js.substr(at + marker.size());
  EXPECT_TRUE(body.ends_with(";\n"));
  return parse(body.substr(0, body.size() - 2));
}

// A missing member or one that is not a number gives -1, which no real count can be. A comparison
// with a size or a check for more than 0 then fails instead of passing on a silent zero.
double number(const JsonValue& v, std::string_view key) {
  const JsonValue* n = json_get(v, key);
  return n && n->is_number() ? n->as_number() : -1;
}

// Rebuilds the summary line from the manifest's counts. The cast matters: std::to_string of the
// double 3 would print "3.000000", while the agent prints whole numbers.
std::string counts_line(const JsonValue& counts) {
  auto n = [&](std::string_view k) { return std::to_string(static_cast<long long>(number(counts, k))); };
  return "  统计：" + n("chapters") + " 章 / " + n("sections") + " 节 / " + n("questions") + " 题；资源 " + n("resources") + " 个\n";
}

TEST_F(GenerateCommand, SourceFileToPackageZipAndAppFiles) {
  auto r = agent({"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml-notes", "--emit", "app",
                  "--app-dir", "app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const JsonValue manifest = parse(test::slurp(at("work/ml-notes-1.0.0/manifest.json")));
  const JsonValue& counts = *json_get(manifest, "counts");
  // The whole output is compared, but its counts come from the manifest just read. Changing the
  // notes file therefore does not break this check, while changing any wording or path does.
  EXPECT_EQ(r.out, "OK 已生成学习库：ml-notes-1.0.0\n  目录：work/ml-notes-1.0.0\n  ZIP：work/ml-notes-1.0.0.zip\n" +
                       counts_line(counts) + "  生成器：mock（离线确定性）；输入源 1 个\n");
  EXPECT_GT(number(counts, "questions"), 0);
  EXPECT_GT(number(counts, "resources"), 0);
  // Three places are checked: the package folder with its version in the name, the ZIP beside it,
  // and the work folder that has the slug alone as its name.
  for (const char* rel : {"work/ml-notes-1.0.0/content/library.json", "work/ml-notes-1.0.0/source/library.md",
                          "work/ml-notes-1.0.0/resources/images/plate-01.svg", "work/ml-notes-1.0.0.zip",
                          "work/ml-notes/library.json", "work/ml-notes/images/plate-01.svg"})
    EXPECT_TRUE(fs::is_regular_file(at(rel))) << rel;

  // The verifier is given the folder and then the ZIP, since a user may hold either, and both must
  // pass the strict rules.
  for (const char* target : {"work/ml-notes-1.0.0", "work/ml-notes-1.0.0.zip"}) {
    auto v = agent({"verify", target, "--strict", "--json"});
    EXPECT_EQ(v.status, 0) << target << "\n" << v.out;
  }

  const JsonValue bank = page_global(test::slurp(at("app/data.js")), "BANK");
  const JsonValue* by_type = json_get(counts, "byType");
  // The page's question bank holds the single, multiple and judge types. Cases are not part of
  // this sum although the manifest counts them under byType too.
  EXPECT_EQ(static_cast<double>(json_get(bank, "questions")->as_array().size()),
            number(*by_type, "single") + number(*by_type, "multiple") + number(*by_type, "judge"));
  const JsonValue kb = page_global(test::slurp(at("app/kb.js")), "KB");
  EXPECT_EQ(static_cast<double>(json_get(kb, "plates")->as_array().size()), number(*json_get(counts, "knowledge"), "plates"));
}

TEST_F(GenerateCommand, InlineTextWithJsonResultMatchesTheFiles) {
  auto r = agent({"generate", "--mock", "--topic", "植物生理", "--text", pasted_text(), "--emit", "app", "--app-dir", "app",
                  "--out", "out", "--json", "--cases", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const JsonValue result = parse(r.out);
  // Joining the keys into one string checks their order as well as their presence. An added,
  // dropped or moved member of the result makes the comparison fail.
  std::string keys;
  for (const JsonMember& m : result.as_object()) keys += std::string(m.key) + ",";
  EXPECT_EQ(keys, "ok,mode,mock,topic,root,zip,slug,version,counts,stats,fingerprint,quality,sources,emit,");
  const std::string root = *json_as_str(json_get(result, "root"));
  const JsonValue manifest = parse(test::slurp(at(root + "/manifest.json")));
  EXPECT_EQ(*json_get(result, "counts"), *json_get(manifest, "counts"));
  // "stats" repeats "counts", so both are held against the same manifest object and cannot drift
  // apart.
  EXPECT_EQ(*json_get(result, "stats"), *json_get(manifest, "counts"));
  EXPECT_EQ(json_as_str(json_get(result, "fingerprint")), json_as_str(json_get(*json_get(manifest, "content"), "fingerprint")));
  EXPECT_EQ(json_as_str(json_get(result, "zip")), root + ".zip");
  EXPECT_EQ(number(*json_get(*json_get(manifest, "counts"), "byType"), "case"), 2);
  // The expected text is built with the character count that "quality" reports, so this also
  // checks that the two places agree. With a single inline source the total and that source's own
  // count are the same number.
  EXPECT_EQ(json_to_string(*json_get(result, "sources")),
            R"([{"chars":)" + std::to_string(static_cast<long long>(number(*json_get(result, "quality"), "sourceChars"))) +
                R"(,"method":"inline","title":"内联文本","type":"text"}])");
  const JsonValue& emit = *json_get(result, "emit");
  EXPECT_EQ(json_as_str(json_get(emit, "data")), "app/data.js");
  // The byte counts in the result are compared with the sizes on disk, so they must describe the
  // files as finally written.
  EXPECT_EQ(number(emit, "dataBytes"), static_cast<double>(fs::file_size(at("app/data.js"))));
  EXPECT_EQ(number(emit, "kbBytes"), static_cast<double>(fs::file_size(at("app/kb.js"))));
  // The reported root is passed on unchanged, which shows that a caller can use it directly from
  // the same working directory.
  EXPECT_EQ(agent({"verify", root, "--strict"}).status, 0);
}

// Walks the value depth first and visits each string value. Member names are not visited, so a
// check built on this covers values alone.
void each_string(const JsonValue& v, const std::function<void(const std::string&)>& visit) {
  if (v.is_string()) visit(std::string(v.as_string()));
  if (v.is_array())
    for (const JsonValue& e : v.as_array()) each_string(e, visit);
  if (v.is_object())
    for (const JsonMember& m : v.as_object()) each_string(m.value, visit);
}

// A section name that spells the converter's picture placeholder (NUL, 0, NUL) in a second
// picture's alt text once made that alt swallow the first picture's tag, so the page got an
// img with an onerror attribute.
TEST_F(GenerateCommand, SectionNamesCannotBuildMarkupInThePageFiles) {
  std::ofstream(at("outline.json")) << R"({"title":"t","chapters":[{"name":"章","sections":[)"
                                    << R"j({"name":"线性表![a](x/onerror=alert`1`//) ![\u00000\u0000](y)",)j"
                                    << R"("points":["一","二","三"]}]}]})";
  auto r = agent({"generate", "--mock", "--topic", "t", "--outline", "outline.json", "--text", pasted_text(), "--emit", "app",
                  "--app-dir", "app"});
  ASSERT_EQ(r.status, 0) << r.err;

  const JsonValue bank = page_global(test::slurp(at("app/data.js")), "BANK");
  size_t hostile_stems = 0;
  for (const JsonValue& q : json_get(bank, "questions")->as_array()) {
    const JsonArray& row = q.as_array();
    // Indexes 3, 5 and 7 are read below, so a shorter row has to stop the test here.
    ASSERT_GE(row.size(), 8u);
    // Index 3 is the stem and index 5 the list of options. They are checked together with the
    // string at index 7, each as a separate piece of HTML.
    std::vector<std::string> html = {std::string(row[3].as_string()), std::string(row[7].as_string())};
    for (const JsonValue& o : row[5].as_array()) html.emplace_back(o.as_string());
    for (const std::string& h : html) EXPECT_EQ(test::rich_html_fault(h), "") << h;
    // Counts the stems where the odd address sits whole inside a quoted src. If the name stopped
    // reaching the stems, the checks above would have nothing hostile to look at, and the count of
    // 0 would show it.
    hostile_stems += row[3].as_string().find("src=\"x/onerror=alert`1`//\"") != std::string::npos;
  }
  EXPECT_GT(hostile_stems, 0u) << "the section name reaches the stems";

  const JsonValue kb = page_global(test::slurp(at("app/kb.js")), "KB");
  // Goes beyond the row fields above: every string value in both files is read as HTML, and no tag
  // in it may have an attribute whose name starts with "on".
  for (const JsonValue* file : {&bank, &kb})
    each_string(*file, [](const std::string& s) {
      for (const test::HtmlTag& t : test::read_html(s).tags)
        for (const test::HtmlAttribute& a : t.attributes) EXPECT_FALSE(a.name.starts_with("on")) << a.name << " in " << s;
    });
}

TEST_F(GenerateCommand, RerunsAndChangedContent) {
  // The topic, source and slug stay the same in every run here, so the runs aim at the same
  // package, ml-1.0.0. What differs is --per-section, which changes the content, and --force.
  const std::vector<std::string> base = {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--slug", "ml"};
  ASSERT_EQ(agent(base).status, 0);
  auto same = agent(base);
  EXPECT_EQ(same.status, 0) << same.err;

  std::vector<std::string> changed = base;
  changed.insert(changed.end(), {"--per-section", "2"});
  auto refused = agent(changed);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "[LA015] 已存在同 slug+version 但内容不同的学习库：ml-1.0.0\n提示：提升 --version（如 1.0.1）或加 --force 覆盖\n");
  // The same changed command is run three times: refused, then accepted with --force, then
  // accepted without it. The last run passes because the content on disk is by then its own, so
  // --force is not needed again.
  changed.push_back("--force");
  EXPECT_EQ(agent(changed).status, 0);
  changed.pop_back();
  EXPECT_EQ(agent(changed).status, 0) << "the forced package is now the one on disk";
}

// Every entry below a path with its kind and the start of its bytes or its link target, to
// show that nothing changed.
std::string snapshot(const fs::path& root) {
  std::string s;
  auto one = [&](const fs::path& p) {
    s += fs::relative(p, root.parent_path()).string();
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be listed as a folder without its target.
    if (fs::is_symlink(p)) s += " -> " + fs::read_symlink(p).string();
    else if (fs::is_directory(p)) s += "/";
    else s += " = " + test::slurp(p).substr(0, 40);
    s += "\n";
  };
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // something present.
  if (!fs::exists(fs::symlink_status(root))) return "(nothing)";
  one(root);
  if (fs::is_directory(fs::symlink_status(root)))
    for (const auto& e : fs::recursive_directory_iterator(root)) one(e.path());
  return s;
}

TEST_F(GenerateCommand, TheWorkFolderIsClearedOnlyWhenItHoldsWhatAnEarlierRunWrote) {
  const std::vector<std::string> args = {"generate", "--mock", "--topic", "机器学习", "--source", kNotes,
                                         "--out",    "mine",   "--slug",  "notes",    "--quiet"};
  const fs::path work = at("mine/notes");
  const std::string refusal =
      "[LA013] 工作目录 mine/notes 中有不是本工具生成的文件，未做任何删除\n提示：换一个 --out 或 --slug\n";
  // `prepare` fills the work folder before the run, and `refused` says whether the agent must then
  // leave it alone or rebuild it.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool refused;
  };
  // Stub contents are enough: the case that adds one more figure to these files is accepted, so
  // names and kinds decide here and not what the files hold.
  auto earlier_files = [&] {
    test::spit(work / "library.json", "{}");
    test::spit(work / "images/plate-01.svg", "<svg/>");
  };
  // The refused rows each step outside what a run writes: a foreign file or folder, a foreign name
  // inside images, or a known name on the wrong kind of entry. In that last group plate-01.svg is
  // a folder and library.json is a link. The accepted rows range from no folder at all to the
  // output of a real run.
  const std::vector<Case> cases = {
      {"a folder of the user's notes", [&] { test::spit(work / "diary.txt", "my own notes"); }, true},
      {"notes beside an earlier run's files",
       [&] {
         earlier_files();
         test::spit(work / "todo.md", "- keep");
       },
       true},
      {"a hidden file", [&] { test::spit(work / ".keep", ""); }, true},
      {"another subfolder, even empty", [&] { fs::create_directories(work / "drafts"); }, true},
      {"a picture that is no figure", [&] { test::spit(work / "images/photo.png", "png"); }, true},
      {"an svg under another name", [&] { test::spit(work / "images/diagram.svg", "<svg/>"); }, true},
      {"a folder inside images", [&] { fs::create_directories(work / "images/plate-01.svg"); }, true},
      {"a link named library.json",
       [&] {
         test::spit(at("elsewhere/library.json"), "{}");
         fs::create_directories(work);
         fs::create_symlink(at("elsewhere/library.json"), work / "library.json");
       },
       true},
      {"a file at the folder's path", [&] { test::spit(work, "a file named notes"); }, true},
      {"nothing there", [] {}, false},
      {"an empty folder", [&] { fs::create_directories(work); }, false},
      {"an earlier run's files, one figure no longer made",
       [&] {
         earlier_files();
         test::spit(work / "images/q-09-09-09.svg", "<svg/>");
       },
       false},
      {"the folder of a real earlier run", [&] { ASSERT_EQ(agent(args).status, 0); }, false},
  };
  for (const Case& c : cases) {
    // Both folders go before each case, since the link case puts its target outside "mine".
    // Leftovers from one case would change the verdict on the next.
    fs::remove_all(at("mine"));
    fs::remove_all(at("elsewhere"));
    c.prepare();
    // Taken after prepare and before the run, so it describes exactly what the agent found. A
    // refusal must leave the same listing behind, with no package next to it.
    const std::string before = snapshot(work);
    const test::ProcessResult r = agent(args);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, refusal) << c.name;
      EXPECT_EQ(snapshot(work), before) << c.name;
      EXPECT_FALSE(fs::exists(at("mine/notes-1.0.0"))) << c.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_TRUE(fs::is_regular_file(work / "library.json")) << c.name;
      EXPECT_TRUE(fs::is_regular_file(work / "images/plate-01.svg")) << c.name;
      // The folder is rebuilt and not merely added to. The figure this run does not make must be
      // gone, or old pictures would pile up beside the new ones.
      EXPECT_FALSE(fs::exists(work / "images/q-09-09-09.svg")) << c.name << ": the folder is rebuilt";
      EXPECT_TRUE(fs::is_regular_file(at("mine/notes-1.0.0/manifest.json"))) << c.name;
    }
  }
}

TEST_F(GenerateCommand, InputErrorsInEachForm) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // In this table the usage errors, LA012, exit with 2, and the errors about sources or the key
  // exit with 1. Some rows give just the start of the message, because what follows varies with
  // the input. In the last row 90 cases are asked for and the message says 50, so the case number
  // is capped before it is compared with the total of 3.
  const std::vector<Case> cases = {
      {{"generate", "--mock"}, 1, "[LA001] 至少提供 --topic、--source、--text、--url 或 --web 之一\n提示：至少提供 --topic 或 --source 之一\n"},
      {{"generate", "--mock", "--topic", "x"}, 1, "[LA011] 没有可用输入源：请提供本地文件 / 文本，或启用 --web / --url\n"},
      {{"generate", "--mock", "--topic", "x", "--text", "太短的资料，只有几个字。"}, 1,
       "[LA011] 没有足够的有效内容（0 字符）\n提示：有效内容需不少于 400 字符；扫描件请先用图片模式 OCR\n[\n  {\n    \"source\": \"内联文本\",\n"},
      {{"generate", "--mock", "--topic", "x", "--text", pasted_text(), "--min-chars", "100000"}, 1, "[LA011] 没有足够的有效内容（"},
      {{"generate", "--mock", "--emit", "app"}, 2, "[LA012] --emit app 需要同时提供 --app-dir\n提示：示例：--emit app --app-dir /path/to/app\n"},
      {{"generate", "--mock", "--source", "missing.md"}, 1, "[LA004] 输入源不存在：missing.md\n"},
      {{"generate", "--topic", "x", "--text", pasted_text()}, 1, "[LA007] 未配置 DEEPSEEK_API_KEY\n"},
      {{"generate", "--mock", "--topic", "x", "--text", pasted_text(), "--slug", "../escape"}, 2, "[LA012] --slug 不合法：../escape"},
      // a total that the cases take whole, on either road: refused before the key is even looked at
      {{"generate", "--mock", "--topic", "x", "--text", pasted_text(), "--questions", "4", "--cases", "4"}, 2,
       "[LA012] 题目总数 4 不大于案例数 4，留给选择题与判断题的是 0 道（题目总数含案例）\n"
       "提示：--questions 是选择题、判断题与案例的总数：要 10 道选择题和 4 个案例，请给 --questions 14、--cases 4\n"},
      {{"generate", "--topic", "x", "--text", pasted_text(), "--questions", "3", "--cases", "90"}, 2,
       "[LA012] 题目总数 3 不大于案例数 50，"},
  };
  for (const Case& c : cases) {
    auto r = agent(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    // Plain-text failures go to stderr alone, so a script that reads stdout gets nothing from a
    // refused run.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
  }
  // Joined to the default work folder, the slug "../escape" would lead to this path in the scratch
  // folder.
  EXPECT_FALSE(fs::exists(at("escape"))) << "a bad slug never names a folder";
}

// A command line with two faults is refused for the one the run meets first, in the order of
// its steps: metadata, the output folder, --emit app without a folder, the outline file, an
// address with user information (any --source or seed, before the first source is read), the
// sources in their order, then a question total the cases take whole, then the driver's own.
TEST_F(GenerateCommand, TwoFaultsAreRefusedInTheOrderOfTheSteps) {
  test::spit(at("file"), "x");
  // A folder cannot be made below a regular file, whatever rights the user has. A folder blocked
  // by permissions would not stop a run as root.
  const std::string unmakeable = (dir_.path() / "file" / "sub").string();
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {"metadata before the output folder", {"--version", "1.0", "--out", unmakeable}, "[LA012] --version 不合法：1.0"},
      {"output folder before --emit app", {"--out", unmakeable, "--emit", "app"}, "[LA013] "},
      {"--emit app before the outline", {"--emit", "app", "--outline", "none.json"}, "[LA012] --emit app 需要同时提供 --app-dir\n"},
      {"outline before an address with user information",
       {"--outline", "none.json", "--source", "https://u:p@example.org/notes.md"}, "[LA012] 无法读取 --outline 文件："},
      {"every address before the first source", {"--source", "missing.md", "--source", "https://u:p@example.org/a.md"},
       "[LA005] 禁止在 URL 中携带账号密码\n"},
      {"a seed before the first source", {"--source", "missing.md", "--url", "https://u:p@example.org/"},
       "[LA005] 禁止在 URL 中携带账号密码\n"},
      {"sources in their order", {"--source", "missing.md", "--source", "absent.md"}, "[LA004] 输入源不存在：missing.md\n"},
      {"a source before the question total", {"--source", "missing.md", "--questions", "3", "--cases", "5"},
       "[LA004] 输入源不存在：missing.md\n"},
      {"the question total before the driver", {"--questions", "3", "--cases", "5"}, "[LA012] 题目总数 3 不大于案例数 5，"},
  };
  // Each row must start with the message of the earlier step. If two steps change places, the row
  // that pairs them reports the other fault and fails.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"generate", "--mock"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = agent(args);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << "\n" << r.err;
  }
  // The folder is made before the refusals that come after it.
  EXPECT_TRUE(fs::is_directory(at("work")));
  // Earlier rows may have left the folder behind. Removing it makes the next check depend on this
  // one run, which is refused for the missing --app-dir after the output folder has been made.
  fs::remove_all(at("work"));
  EXPECT_NE(agent({"generate", "--mock", "--emit", "app"}).status, 0);
  EXPECT_TRUE(fs::is_directory(at("work")));
}

// A metadata value that the manifest would refuse is refused on the command line, before
// the sources are read or a model is called (the model road's missing key would say LA007),
// and before the output folder exists.
TEST_F(GenerateCommand, MetadataTheManifestRefusesIsAUsageError) {
  const std::string long_title(81 * 3, 'x');
  const struct {
    std::vector<std::string> option;
    std::string message;
  } cases[] = {
      {{"--language", "zh-cn"}, "--language 不合法：zh-cn（必须为 zh-CN 形式）"},
      {{"--language", ""}, "--language 不合法：（必须为 zh-CN 形式）"},
      {{"--updated", "2024-13-01"}, "--updated 不合法：2024-13-01（必须为 YYYY-MM-DD）"},
      {{"--updated", "yesterday"}, "--updated 不合法：yesterday（必须为 YYYY-MM-DD）"},
      {{"--license", ""}, "--license 不合法：（必须为 CC0-1.0 / CC-BY-4.0 / CC-BY-SA-4.0 / CC-BY-NC-4.0 / CC-BY-NC-SA-4.0 / All-Rights-Reserved）"},
      {{"--rights", ""}, "--rights 不合法：（必须为 original / authorized / public）"},
      {{"--rights", "stolen"}, "--rights 不合法：stolen（必须为 original / authorized / public）"},
      {{"--min-app-version", "1.0"}, "--min-app-version 不合法：1.0（必须为 x.y.z）"},
      {{"--min-app-version", ""}, "--min-app-version 不合法：（必须为 x.y.z）"},
      {{"--version", "1.0"}, "--version 不合法：1.0（必须为 x.y.z）"},
      {{"--slug", "Upper"}, "--slug 不合法：Upper（必须为 2–63 位小写字母/数字/连字符）"},
      {{"--title", "标题" + std::string(80, 'x')}, "--title 不合法：标题" + std::string(80, 'x') + "（不能超过 80 字）"},
  };
  // Both roads must give the same message for the same value. On the model road the key is empty,
  // so a check that came too late would show up as LA007 with exit status 1 instead of 2.
  for (bool mock : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {"generate", "--topic", "x", "--text", pasted_text(), "--out", "meta"};
      if (mock) args.push_back("--mock");
      args.insert(args.end(), c.option.begin(), c.option.end());
      auto r = agent(args);
      EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "[LA012] " + c.message + "\n提示：运行 --help 查看参数说明\n");
      // No row may create the folder, so it is never removed between rows: one that appeared would
      // fail its own row and the ones after it.
      EXPECT_FALSE(fs::exists(at("meta"))) << c.message;
    }
  }
  // The values the manifest takes pass; blank ones of the options with a default take it.
  auto r = agent({"generate", "--mock", "--topic", "x", "--text", pasted_text(), "--language", "en", "--updated", " ",
                  "--rights", "public", "--license", "CC0-1.0", "--min-app-version", "2.10.0", "--title", std::string(80, 't')});
  ASSERT_EQ(r.status, 0) << r.err;
  // No --slug is given, so the package name has to be read from the first output line. The prefix
  // is measured with size(), in bytes like substr, so its Chinese characters are cut off
  // correctly. The title here has exactly 80 characters and passes, while 82 are refused above.
  const std::string name = r.out.substr(0, r.out.find('\n')).substr(std::string("OK 已生成学习库：").size());
  auto verified = agent({"verify", "work/" + name, "--strict"});
  EXPECT_EQ(verified.status, 0) << verified.out;
}

// An image reference that names no file of the package, in the topic (and so in names,
// stems and analyses), in a preset outline's names or in the title, is read as its alt text:
// the package passes its own verification, bundles, and the page's files show no dead picture.
TEST_F(GenerateCommand, ImageReferencesToNoPackageFileAreDropped) {
  const std::string dead = "![图](resources/images/nope.png)";
  // The delimiter j is needed because a name ends in a parenthesis followed by a quote. The dead
  // reference is streamed in between the literals and lands in the title, a chapter name and a
  // point, while a section name has one with empty alt text.
  std::ofstream(at("outline.json")) << R"j({"title":"大纲 )j" << dead << R"j(","chapters":[{"name":"第一章 )j" << dead
                                    << R"j(","sections":[{"name":"节 ![](images/x.svg)","points":["要点 )j" << dead
                                    << R"j(","另一要点"]},{"name":"第二节","points":["定义","特点"]}]}]})j";
  // The first run brings the reference in through the topic, with cases. The second uses the
  // outline's names and --title and has a clean topic, so neither road hides a fault in the other.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"dead-a", {"--topic", "栈 " + dead, "--cases", "2"}},
      {"dead-b", {"--topic", "栈", "--outline", "outline.json", "--title", "题 " + dead}},
  };
  std::vector<std::string> packages;
  for (const auto& [slug, more] : runs) {
    std::vector<std::string> args = {"generate", "--mock", "--text", pasted_text(), "--emit", "app", "--app-dir", "app",
                                     "--slug", slug};
    args.insert(args.end(), more.begin(), more.end());
    auto r = agent(args);
    ASSERT_EQ(r.status, 0) << r.err;
    packages.push_back("work/" + slug + "-1.0.0");
    auto verified = agent({"verify", packages.back(), "--strict"});
    EXPECT_EQ(verified.status, 0) << verified.out;
    const std::string library = test::slurp(at(packages.back() + "/content/library.json"));
    // Searches for the closing bracket together with the address, which is the part that makes a
    // picture reference.
    EXPECT_EQ(library.find("](resources/images/nope.png)"), std::string::npos) << slug;
    EXPECT_EQ(library.find("](images/x.svg)"), std::string::npos) << slug;
    EXPECT_NE(library.find("图"), std::string::npos) << "the alt text stays";
    // Has to be checked inside the loop, because both runs write to the same app folder and the
    // second replaces the first one's data.js.
    EXPECT_EQ(test::slurp(at("app/data.js")).find("nope.png"), std::string::npos) << slug;
  }
  // Bundling takes both packages as input, so this shows that another command accepts them as well
  // as the verifier.
  auto bundled = agent({"bundle", packages[0], packages[1], "--name", "dead-set", "--version", "1.0.0", "-o", "set"});
  EXPECT_EQ(bundled.status, 0) << bundled.out << bundled.err;

  // The slug made from the title is made from the cleaned title, not the dead address in it.
  auto unnamed = agent({"generate", "--mock", "--text", pasted_text(), "--topic", "栈 " + dead});
  ASSERT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_EQ(unnamed.out.substr(0, unnamed.out.find('\n')).find("nope"), std::string::npos) << unnamed.out;
}

TEST_F(GenerateCommand, JsonProgressLinesAndFailureForms) {
  auto r = agent({"generate", "--mock", "--topic", "植物", "--text", pasted_text(), "--json-progress", "--emit", "app",
                  "--app-dir", "app", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex iso("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$");
  std::vector<std::string> steps;
  std::size_t start = 0;
  JsonValue last;
  // Cuts the output at each line feed and parses every line as a JSON value of its own. `start`
  // always points just past the last line feed, so it equals the output's size if no text is left
  // over. `last` keeps the final line, the result, for the checks after the loop.
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = r.out.substr(start, nl - start);
    last = parse(line);
    ASSERT_TRUE(last.is_object()) << line;
    EXPECT_TRUE(std::regex_match(json_as_str(json_get(last, "at")).value_or(""), iso)) << line;
    const std::string type = *json_as_str(json_get(last, "type"));
    // A progress line becomes its stage and percent, such as "extract 24", and another line just
    // its type. One list then checks the stages, their percentages and their order together.
    steps.push_back(type == "progress" ? *json_as_str(json_get(last, "stage")) + " " +
                                             std::to_string(static_cast<int>(number(last, "percent")))
                                       : type);
  }
  EXPECT_EQ(start, r.out.size()) << "every line ends in a line feed";
  EXPECT_EQ(steps, (std::vector<std::string>{"extract 24", "outline 50", "outline 57", "render 72", "pack 82", "verify 90",
                                             "verify 94", "done 100", "result"}));
  EXPECT_TRUE(json_get(last, "emit"));
  EXPECT_EQ(json_get(last, "ok")->as_bool(), true);

  // A failure: --json wins over --json-progress, which wins over plain text.
  auto pretty = agent({"generate", "--mock", "--json", "--json-progress"});
  EXPECT_EQ(pretty.status, 1);
  EXPECT_TRUE(pretty.out.starts_with("{\n  \"ok\": false,\n  \"error\": {\n    \"code\": \"LA001\",")) << pretty.out;
  auto line = agent({"generate", "--mock", "--json-progress", "--topic", "x"});
  EXPECT_EQ(line.status, 1);
  const JsonValue e = parse(line.out);
  EXPECT_EQ(json_as_str(json_get(e, "type")), "error");
  EXPECT_EQ(json_as_str(json_get(*json_get(e, "error"), "code")), "LA011");
  // The first line feed is also the last character, so the failure is exactly one line and suits a
  // reader that works line by line.
  EXPECT_EQ(line.out.find('\n'), line.out.size() - 1);
}

// Overwrites the named members with a marker so that two documents can be compared without them.
// For the path meta, builtAt the loop steps into "meta" and then replaces "builtAt". A path that
// does not exist is a failure, so a renamed member cannot drop out of the comparison unseen.
std::string without_members(const std::string& json, std::vector<std::vector<std::string>> paths) {
  JsonValue v = parse(json);
  for (const auto& path : paths) {
    JsonValue* holder = &v;
    for (std::size_t i = 0; i + 1 < path.size() && holder; ++i) holder = json_get(*holder, path[i]);
    EXPECT_TRUE(holder && json_get(*holder, path.back())) << path.back();
    if (holder) json_set(*holder, path.back(), "(removed)");
  }
  return json_to_string_pretty(v);
}

// The second run has German, Turkish and French locale settings, where decimal commas and the
// Turkish dotted and dotless i could alter numbers and letter case. The output folders differ too,
// so a path that found its way into a package file would show as a difference.
TEST_F(GenerateCommand, TwoRunsGiveTheSameFilesUnderAnyLocale) {
  std::vector<std::string> base = {"generate", "--mock", "--topic", "机器学习", "--source", kNotes, "--text", pasted_text(),
                                   "--slug", "same", "--cases", "3", "--emit", "app"};
  std::vector<std::string> one = base, two = base;
  one.insert(one.end(), {"--out", "run1", "--app-dir", "app1"});
  two.insert(two.end(), {"--out", "run2", "--app-dir", "app2"});
  ASSERT_EQ(agent(one).status, 0);
  ASSERT_EQ(agent(two, {"LC_ALL=de_DE.UTF-8", "LANG=tr_TR.UTF-8", "LC_NUMERIC=fr_FR.UTF-8"}).status, 0);

  std::vector<std::string> compared;
  for (const auto& entry : fs::recursive_directory_iterator(at("run1/same-1.0.0"))) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), at("run1/same-1.0.0")).string();
    const std::string a = test::slurp(entry.path()), b = test::slurp(at("run2/same-1.0.0/" + rel));
    compared.push_back(rel);
    if (rel == "content/library.json")
      EXPECT_EQ(without_members(a, {{"meta", "builtAt"}}), without_members(b, {{"meta", "builtAt"}}));
    else if (rel == "manifest.json")  // the content hash covers the build time too
      EXPECT_EQ(without_members(a, {{"provenance", "createdAt"}, {"content", "sha256"}}),
                without_members(b, {{"provenance", "createdAt"}, {"content", "sha256"}}));
    else
      EXPECT_EQ(a, b) << rel;
  }
  // Keeps the loop from passing on an almost empty package.
  EXPECT_GE(compared.size(), 5u);
  // The page files are compared whole, with no member set aside as in library.json and the
  // manifest.
  EXPECT_EQ(test::slurp(at("app1/data.js")), test::slurp(at("app2/data.js")));
  EXPECT_EQ(test::slurp(at("app1/kb.js")), test::slurp(at("app2/kb.js")));
}

TEST_F(GenerateCommand, SecretsNeverShow) {
  const std::string key = "sk-test-do-not-print-7f3a";
  const std::string token = "tok-hidden-91c2";
  // The model road's calls go to a closed local port: they fail at once, without the network.
  const std::vector<std::string> env = {"DEEPSEEK_API_KEY=" + key, "DEEPSEEK_BASE_URL=http://127.0.0.1:9",
                                        "DEEPSEEK_RETRIES=1",
                                        R"(LA_SOURCE_AUTH={"type":"bearer","token":")" + token + R"("})"};
  // Collects everything the runs print and later everything they leave on disk, so the key and the
  // token are each searched for once over the lot.
  std::string seen;
  // Starts the process directly because the fixture's helper adds an empty key, and here a key
  // must be present to have any chance of leaking.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.env = env;
    test::ProcessResult r = test::run_process(args, opts);
    seen += r.out + r.err;
    return r.status;
  };
  const std::string text = pasted_text();
  // The runs vary the command, the output form and the point of failure: mock runs that succeed,
  // model calls and downloads that fail. Error messages are a likely place for a request's details
  // to appear, so stderr is collected as well as stdout.
  EXPECT_EQ(run({"generate", "--mock", "--web", "--topic", "x", "--text", text, "--json"}), 0);
  EXPECT_EQ(run({"generate", "--mock", "--url", "https://example.org/", "--topic", "x", "--text", text, "--json-progress"}), 0);
  EXPECT_EQ(run({"generate", "--topic", "x", "--text", text}), 1);
  EXPECT_EQ(run({"generate", "--topic", "x", "--text", text, "--json"}), 1);
  EXPECT_EQ(run({"generate", "--web", "--topic", "x", "--json-progress"}), 1);
  EXPECT_EQ(run({"interact", "--topic", "x", "--text", text}), 1);
  EXPECT_EQ(run({"generate", "--mock", "--topic", "x", "--source", "http://127.0.0.1:9/notes.md"}), 1);
  EXPECT_EQ(run({"extract", "--source", "http://127.0.0.1:9/notes.md", "--json"}), 1);
  // Shows that requests were really attempted. Without it the searches below could succeed simply
  // because the runs stopped before using the key or the token.
  EXPECT_NE(seen.find("网络请求失败"), std::string::npos) << "the keyed runs reached the tools service and the download";
  // Runs after the last command and before the searches, so the packages and any other files left
  // in the scratch folder are covered too.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    if (entry.is_regular_file()) seen += test::slurp(entry.path());
  EXPECT_EQ(seen.find(key), std::string::npos);
  EXPECT_EQ(seen.find(token), std::string::npos);
}

}  // namespace
}  // namespace la
