// The verify, unpack and bundle commands, run as a user runs them: the real binary on
// package fixtures made by independent tools.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "package/pack.h"
#include "support/package_fixture.h"
#include "support/process.h"
#include "archive/zip.h"

namespace la {
namespace {

namespace fs = std::filesystem;
using test::package_fixtures;
using test::ScratchDir;
using test::slurp;
using test::spit;

// Each test prepares a package, ZIP or collection, runs the real binary on it through this helper,
// and compares the exit status and the exact text on each stream. The helper puts the binary in
// front of the arguments and can set the working folder, which tests with relative paths rely on.
// Fixtures are shared input, so a test that needs a changed package copies it into its own scratch
// folder first. Tests share no other files and can run in any order. Message texts are part of
// what is checked, so a reworded message in the program means a change here.
test::ProcessResult agent(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), AGENT_BIN);
  test::ProcessOptions opts;
  opts.cwd = cwd;
  return test::run_process(args, opts);
}

fs::path fixture(const std::string& name) { return package_fixtures() / name; }

// A second valid package, sealed by the package writer from the demo's own content.
fs::path make_other_package(const fs::path& out) {
  const fs::path demo = fixture("demo-1.0.0");
  JsonValue library = json_parse(slurp(demo / "content/library.json")).value();
  // Slug and version are set in the library's own meta and again in PackageMeta below, so the two
  // descriptions of the package agree.
  json_set(*json_get(library, "meta"), "slug", "abc");
  json_set(*json_get(library, "meta"), "version", "2.0.0");
  PackageMeta meta;
  meta.slug = "abc";
  meta.version = "2.0.0";
  // A reference into library, which must stay alive and unmoved while the title and date are read.
  const JsonValue& lib_meta = *json_get(library, "meta");
  meta.title = json_as_str(json_get(lib_meta, "title")).value_or("");
  meta.subject = "数学";
  meta.category = "大学";
  meta.rights = "original";
  meta.license = "CC-BY-4.0";
  meta.updated = json_as_str(json_get(lib_meta, "updated")).value_or("");
  meta.language = "zh-CN";
  meta.min_app_version = "1.0.0";
  meta.author = "示例作者";
  meta.tags = {"数学"};
  meta.description = "另一个练习包";
  meta.generator = "mirevol-agent/mock";
  meta.generator_version = "1.0.0";
  auto written = write_package(out, meta, library, slurp(demo / "source/library.md"), demo / "resources/images", false);
  // GoogleTest's ASSERT macros need a void function, so a failure is recorded here and the path is
  // still returned.
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message);
  // The folder name is made of the slug and the version set above.
  return out / "abc-2.0.0";
}

// A folder and three ZIP forms of the same package must give the same summary, with just the
// echoed target differing.
TEST(VerifyCommand, ValidPackageInEveryFormAndOutputMode) {
  for (const char* name : {"demo-1.0.0", "demo-1.0.0-stored.zip", "demo-1.0.0-deflated.zip", "demo-1.0.0-infozip.zip"}) {
    const std::string target = fixture(name).string();
    auto human = agent({"verify", target, "--strict"});
    EXPECT_EQ(human.status, 0) << name << human.out << human.err;
    EXPECT_EQ(human.out, "OK 校验（strict）：" + target + "\n  demo v1.0.0 · 线性代数入门\n  2 章 / 3 节 / 6 题\n") << name;
    EXPECT_EQ(human.err, "");

    // The target is passed with -t here, so the option form is covered as well as the positional
    // one.
    auto json = agent({"verify", "-t", target, "--json"});
    EXPECT_EQ(json.status, 0) << name;
    auto doc = json_parse(json.out);
    ASSERT_TRUE(doc.ok()) << json.out;
    EXPECT_EQ(*json_get(*doc, "ok"), JsonValue(true));
    EXPECT_EQ(json_as_str(json_get(*doc, "format")), "plexa-pack/v1");
    EXPECT_EQ(json_as_str(json_get(*doc, "file")), target);
    // These 12 characters fix the layout: "ok" comes first, on its own line, indented by two
    // spaces.
    EXPECT_EQ(json.out.substr(0, 12), "{\n  \"ok\": tr");

    EXPECT_EQ(agent({"verify", target, "-q"}).out, "");
  }
}

// Damage a ZIP reader must not pass over, each made in a copy of a valid package ZIP at the
// entry of the package's Markdown: verify --strict, unpack and bundle fail and name the entry,
// and unpack writes no file with damaged content.
TEST(ZipDamage, VerifyAndUnpackRefuseItNamingTheEntry) {
  const std::string md = "demo-1.0.0/source/library.md";
  // Reads a little-endian 32-bit number, as ZIP stores them. The cast to unsigned char matters: a
  // byte such as 0x80 could otherwise be sign-extended and spill into the higher bits.
  auto u32 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  // The name appears in the local header and again in the central directory, which comes later, so
  // rfind finds the central one. A central record has 46 fixed bytes before its name; stepping
  // back over them gives the start of the record.
  auto central_of = [&](const std::string& zip) { return zip.rfind(md) - 46; };
  struct Case {
    const char* name;
    const char* fixture;
    std::function<void(std::string&)> damage;
    std::string error;
    // When true, unpack must not even have created its output folder.
    bool checked_before_writing;  // found from the directory and headers alone
  };
  const std::vector<Case> cases = {
      {"a stored byte changed", "demo-1.0.0-stored.zip",
       [&](std::string& zip) {
         // Offset 42 of the central record holds the position of the local header. That header has
         // 30 fixed bytes and then the 28-byte name, so the data starts 58 bytes in. This holds
         // while the fixture's local header has no extra field.
         const std::size_t data = u32(zip, central_of(zip) + 42) + 30 + md.size();
         // One flipped bit leaves all sizes as they were, so the checksum is what reveals it.
         zip[data + 2] ^= 0x01;
       },
       "ZIP 条目 CRC-32 校验失败：" + md, false},
      {"a deflated entry's CRC-32 wrong", "demo-1.0.0-deflated.zip",
       [&](std::string& zip) { zip[central_of(zip) + 16] ^= 0x01; }, "ZIP 条目 CRC-32 校验失败：" + md, false},
      {"a local header broken", "demo-1.0.0-stored.zip",
       [&](std::string& zip) { zip[u32(zip, central_of(zip) + 42)] = 'X'; }, "ZIP 条目本地头损坏：" + md, true},
      {"200 central records of one entry", "demo-1.0.0-deflated.zip",
       [&](std::string& zip) {
         // The span from this record to the end-of-directory record is a single record only
         // because this entry is the last in the directory.
         const std::size_t central = central_of(zip), end = zip.rfind(std::string("PK\x05\x06", 4));
         const std::string record = zip.substr(central, end - central);  // the last record
         std::string records;
         for (int i = 0; i < 199; ++i) records += record;
         // Offset 8 holds two 16-bit entry counts side by side, and the mask keeps the lower one.
         // With 5 entries the read gives 0x00050005; adding 199 and masking leaves 0xCC, which is
         // 204. Offset 12 is the directory's size in bytes, which grows by the inserted records.
         const std::uint32_t count = 0xFFFF & (u32(zip, end + 8) + 199), size = u32(zip, end + 12) + records.size();
         zip.insert(end, records);
         // The insertion pushed the end record back, so its fields are now found from here. The
         // directory still starts at the same place, so its stored offset needs no change.
         const std::size_t e = end + records.size();
         // Both counts, for this disk and in total, must agree, so each byte is written twice.
         zip[e + 8] = zip[e + 10] = static_cast<char>(count & 0xFF);
         zip[e + 9] = zip[e + 11] = static_cast<char>(count >> 8);
         for (int k = 0; k < 4; ++k) zip[e + 12 + k] = static_cast<char>(size >> (8 * k));
       },
       "ZIP 条目数据重叠：" + md + " 与 " + md, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir("zip-damage");
    std::string zip = slurp(fixture(c.fixture));
    // Confirms that the computed position really holds a central record before any byte is
    // changed, so a changed fixture fails here and not in some confusing way later.
    ASSERT_EQ(zip.substr(central_of(zip), 4), "PK\x01\x02") << c.name;
    c.damage(zip);
    const std::string target = (dir.path() / "p.zip").string();
    spit(target, zip);

    auto verify = agent({"verify", target, "--strict"});
    EXPECT_EQ(verify.status, 1) << c.name;
    // For verify an unreadable ZIP is a finding, printed on standard output.
    EXPECT_EQ(verify.out, "FAIL 校验（strict）：" + target + "\n  E LA010 " + target + " — 无法读取 ZIP：" + c.error + "\n")
        << c.name;

    const fs::path out = dir.path() / "out";
    auto unpack = agent({"unpack", target, "--out", out.string()});
    EXPECT_EQ(unpack.status, 1) << c.name;
    // unpack reports the same cause as an error on standard error; the comparison stops at the
    // first newline, which leaves out any hint.
    EXPECT_EQ(unpack.err.substr(0, unpack.err.find('\n')), "[LA010] 无法读取 ZIP：" + c.error) << c.name;
    EXPECT_FALSE(fs::exists(out / md)) << c.name;
    // A checksum failure can come after other entries were written, so the folder may exist, but
    // no temporary file may be left in it.
    if (fs::exists(out)) {
      for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << c.name << ": " << e.path();
    }
    if (c.checked_before_writing) {
      EXPECT_FALSE(fs::exists(out)) << c.name;
    }

    // bundle has a message of its own for a refused package, so the ZIP error is looked for as a
    // message member further down in its error output.
    auto bundle = agent({"bundle", target, "--name", "set", "-o", (dir.path() / "set").string()});
    EXPECT_EQ(bundle.status, 1) << c.name;
    EXPECT_NE(bundle.err.find("\"message\": \"无法读取 ZIP：" + c.error + "\""), std::string::npos) << c.name << bundle.err;
  }
}

// "." is the folder it stands for: verifying inside a package reads that package's name.
TEST(VerifyCommand, DotInsideAPackageIsThatPackage) {
  ScratchDir dir("verify-dot");
  const fs::path pkg = dir.path() / "demo-1.0.0";
  fs::copy(fixture("demo-1.0.0"), pkg, fs::copy_options::recursive);
  // The report must echo the target as it was typed, while the name check uses the folder it
  // resolves to.
  for (const std::string target : {".", "./", "content/.."}) {
    auto r = agent({"verify", target, "--strict"}, pkg.string());
    EXPECT_EQ(r.status, 0) << target << r.out << r.err;
    EXPECT_EQ(r.out, "OK 校验（strict）：" + target + "\n  demo v1.0.0 · 线性代数入门\n  2 章 / 3 节 / 6 题\n") << target;
  }
  // Another folder's name still draws E101.
  const fs::path other = dir.path() / "renamed";
  // Only the folder's name changes, so the E101 finding can come from nothing else.
  fs::rename(pkg, other);
  auto r = agent({"verify", ".", "--strict"}, other.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("E E101 renamed — 根目录名应等于 demo-1.0.0"), std::string::npos) << r.out;
}

// A package that was read and found faulty is reported on standard output with status 1 and
// nothing on standard error. A target that does not exist is an error instead, as
// ArgumentFailuresInEachForm shows.
TEST(VerifyCommand, FailingPackageIsAResultNotAnError) {
  const std::string target = fixture("two-roots.zip").string();
  auto r = agent({"verify", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 tests for a prefix, so further findings after the first may vary.
  EXPECT_EQ(r.out.rfind("FAIL 校验：" + target + "\n  E E100 ", 0), 0u) << r.out;
}

// Strict verification reads both documents as the page's JSON.parse does, so a package it
// passes also imports; plain verification keeps the lenient reading.
TEST(VerifyCommand, StrictRefusesJsonThatTheImportCannotRead) {
  struct Case {
    const char* file;
    std::string member;
    std::size_t offset;  // of the refused text in the member
    std::string finding;
  };
  const std::string manifest = "E E102 manifest.json — 不是合法 JSON：位置 ";
  const std::string content = "E E123 content/library.json — 不是合法 JSON：位置 ";
  // Offsets count bytes from the start of the member. In the fifth case the opening quote of the
  // value is at 7 and the text starts at 8; its three Chinese characters take 9 bytes, which puts
  // the newline at 17.
  const std::vector<Case> cases = {
      {"manifest.json", R"("x-n":012)", 6, manifest + "{}：非法数字"},
      {"manifest.json", R"("x-n":[1.])", 7, manifest + "{}：非法数字"},
      {"manifest.json", "\"x-n\":\"a\tb\"", 8, manifest + "{}：字符串含未转义的控制字符 U+0009"},
      {"content/library.json", R"("note":-01)", 7, content + "{}：非法数字"},
      {"content/library.json", "\"note\":\"第一行\n第二行\"", 17, content + "{}：字符串含未转义的控制字符 U+000A"},
      {"content/library.json", "\"no\x1fte\":1", 3, content + "{}：字符串含未转义的控制字符 U+001F"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("verify-standard");
    const fs::path pack = dir.path() / "demo-1.0.0";
    fs::copy(fixture("demo-1.0.0"), pack, fs::copy_options::recursive);
    // The returned position is where the member begins in the changed file, so adding the case's
    // offset gives the position the message must state.
    const std::size_t at = test::append_member(pack, c.file, c.member);
    std::string finding = c.finding;
    finding.replace(finding.find("{}"), 2, std::to_string(at + c.offset));

    auto strict = agent({"verify", pack.string(), "--strict"});
    EXPECT_EQ(strict.status, 1) << c.member << "\n" << strict.out;
    EXPECT_EQ(strict.out.rfind("FAIL 校验（strict）：" + pack.string() + "\n  " + finding + "\n", 0), 0u)
        << c.member << "\n" << strict.out;
    // The same files must pass without --strict, which shows that the refusal comes from the
    // stricter reading alone.
    auto lenient = agent({"verify", pack.string()});
    EXPECT_EQ(lenient.status, 0) << c.member << "\n" << lenient.out;
    EXPECT_EQ(lenient.out.rfind("OK 校验：" + pack.string() + "\n", 0), 0u) << c.member << "\n" << lenient.out;
  }
}

// A missing argument exits 2 and a missing target exits 1. With --json-progress the error moves to
// standard output and standard error stays empty.
TEST(VerifyCommand, ArgumentFailuresInEachForm) {
  auto none = agent({"verify"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "[LA012] verify 需要指定目录或 ZIP\n提示：运行 --help 查看参数说明\n");
  auto missing = agent({"verify", "/nonexistent/p"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[LA004] 目标不存在：/nonexistent/p\n提示：确认路径拼写是否正确\n");
  auto line = agent({"verify", "/nonexistent/p", "--json-progress"});
  EXPECT_EQ(line.status, 1);
  EXPECT_EQ(line.err, "");
  EXPECT_NE(line.out.find("\"code\":\"LA004\""), std::string::npos);
  // The closing newline is cut off and the rest must parse as one JSON value, so the error is a
  // single event.
  EXPECT_EQ(json_as_str(json_get(json_parse(line.out.substr(0, line.out.size() - 1)).value(), "type")), "error");
}

TEST(UnpackCommand, StaysInsideTheOutputFolder) {
  ScratchDir dir("unpack");
  // Our writer refuses such names, so the hostile archive comes from Python's zipfile.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('pkg/a.txt', 'a')\n"
      "    z.writestr('pkg/sub/b.txt', 'b')\n"
      "    z.writestr('pkg/../../escape.txt', 'x')\n"
      "    z.writestr('/pkg/abs.txt', 'c')\n"
      "    z.writestr('pkg/', '')\n";
  // A missing python3 also fails here, before the binary is tried.
  ASSERT_EQ(test::run_process({"python3", "-c", script, (dir.path() / "evil.zip").string()}).status, 0);
  fs::path out = dir.path() / "out";
  auto r = agent({"unpack", (dir.path() / "evil.zip").string(), "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Five entries give three files: the one that climbs out with ".." is skipped and the folder
  // entry is not counted.
  EXPECT_EQ(r.out, "OK 已解包 3 个文件到 " + out.string() + "\n");
  // The leading slash is dropped, so an absolute name lands under the output folder.
  EXPECT_EQ(slurp(out / "pkg/abs.txt"), "c");
  EXPECT_EQ(slurp(out / "pkg/a.txt"), "a");
  EXPECT_EQ(slurp(out / "pkg/sub/b.txt"), "b");
  // From out/pkg, two steps up lead to the scratch folder, so this is where the entry would have
  // landed; the next line looks one level higher as well.
  EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));

  // The first run filled the folder, so a second one is refused until -f is given.
  auto again = agent({"unpack", (dir.path() / "evil.zip").string(), "-o", out.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "[LA015] 输出目录已存在且非空：" + out.string() + "\n提示：加 --force 覆盖，或换一个 --out\n");
  EXPECT_EQ(agent({"unpack", (dir.path() / "evil.zip").string(), "-o", out.string(), "-f", "--json"}).out,
            "{\n  \"ok\": true,\n  \"out\": \"" + out.string() + "\",\n  \"files\": 3\n}\n");

  // A folder that exists but is empty is accepted without --force.
  fs::create_directories(dir.path() / "empty");
  EXPECT_EQ(agent({"unpack", (dir.path() / "evil.zip").string(), "-o", (dir.path() / "empty").string()}).status, 0);
}

// Every ZIP form of the package, stored entries streamed to their files and DEFLATE entries
// inflated, unpacks to the package folder byte for byte.
TEST(UnpackCommand, EveryZipFormGivesThePackageFolder) {
  const fs::path demo = fixture("demo-1.0.0");
  for (const char* name : {"demo-1.0.0-stored.zip", "demo-1.0.0-deflated.zip", "demo-1.0.0-infozip.zip"}) {
    ScratchDir dir("unpack-forms");
    const fs::path out = dir.path() / "out";
    auto r = agent({"unpack", fixture(name).string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << name << r.err;
    std::size_t files = 0;
    // Walks the original folder, so a file absent from the unpacked one shows up as a content
    // mismatch. The count in the message then catches surplus files in the archive.
    for (const auto& e : fs::recursive_directory_iterator(demo)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const fs::path rel = fs::relative(e.path(), demo);
      EXPECT_EQ(slurp(out / "demo-1.0.0" / rel), slurp(e.path())) << name << ": " << rel;
    }
    EXPECT_EQ(r.out, "OK 已解包 " + std::to_string(files) + " 个文件到 " + out.string() + "\n") << name;
  }
}

TEST(UnpackCommand, NeverWritesThroughALinkAlreadyInTheFolder) {
  ScratchDir dir("unpack-link");
  spit(dir.path() / "p.zip", write_zip({{"pkg/inner/f.txt", "new"}}).value());
  fs::path out = dir.path() / "out", outside = dir.path() / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  // The entry's first folder is a link, so following it would create inner/f.txt in the outside
  // folder.
  fs::create_directory_symlink(outside, out / "pkg");
  // --force is needed to get as far as writing: the link alone makes the output folder non-empty.
  auto r = agent({"unpack", (dir.path() / "p.zip").string(), "-o", out.string(), "--force"});
  EXPECT_EQ(r.status, 1);
  // Only the start of the line is compared, because the reason after the path is not fixed here.
  EXPECT_EQ(r.err.rfind("[LA013] 写入文件失败 " + (out / "pkg/inner/f.txt").string() + "：", 0), 0u) << r.err;
  // Not even the intermediate folder "inner" may have been created behind the link.
  EXPECT_TRUE(fs::is_empty(outside));
}

// Covers missing arguments, which exit 2, and inputs that cannot be used, which exit 1.
TEST(UnpackCommand, Failures) {
  ScratchDir dir("unpack-fail");
  spit(dir.path() / "bad.zip", "not a zip at all, just text");
  // Two folders and a loose file at the top make three roots, and the message must list them all.
  spit(dir.path() / "two.zip", write_zip({{"a/x", "1"}, {"b/y", "2"}, {"top.txt", "3"}}).value());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string bad = (dir.path() / "bad.zip").string(), two = (dir.path() / "two.zip").string();
  const std::vector<Case> cases = {
      {{"unpack", "-o", "x"}, 2, "[LA012] unpack 需要指定 ZIP\n"},
      {{"unpack", bad}, 2, "[LA012] unpack 需要 --out 目录\n"},
      {{"unpack", "/nonexistent.zip", "-o", "x"}, 1, "[LA004] ZIP 不存在：/nonexistent.zip\n"},
      {{"unpack", bad, "-o", "x"}, 1, "[LA010] 无法读取 ZIP：ZIP 缺少中央目录（文件可能被截断）\n"},
      {{"unpack", two, "-o", "x"}, 1, "[LA010] ZIP 内应只有一个根目录，实际：a, b, top.txt\n"},
  };
  for (const auto& c : cases) {
    // The scratch folder is the working folder, so the relative output "x" would appear there; the
    // check after the loop shows that no case created it.
    auto r = agent(c.args, dir.path().string());
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(BundleCommand, MakesACollectionThatVerifiesAndRefusesToOverwrite) {
  ScratchDir dir("bundle");
  fs::path other = make_other_package(dir.path() / "made");
  fs::path out = dir.path() / "out";
  const std::string demo_zip = fixture("demo-1.0.0-deflated.zip").string();
  // One input is a ZIP and the other a folder, so both forms go into the same collection.
  auto r = agent({"bundle", demo_zip, other.string(), "--name", "set", "--version", "1.2.3", "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path zip = out / "set-1.2.3.zip";
  // The second package was made from the demo's content, so the totals are twice the demo's 2
  // chapters, 3 sections and 6 questions.
  EXPECT_EQ(r.out, "OK 已生成合集：" + zip.string() + "\n  2 个学习库、4 章 / 6 节 / 12 题\n");

  // A second opinion from an independent tool, which tests the archive's entries and their
  // checksums.
  auto unzip = test::run_process({"unzip", "-tq", zip.string()});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;

  auto entries = read_zip(slurp(zip)).value();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Entries must be in name order, which puts the manifest between the two packages and not at
  // either end.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  auto manifest_at = std::find(names.begin(), names.end(), "set-1.2.3/collection.json");
  ASSERT_NE(manifest_at, names.end());
  EXPECT_LT(names.front(), "set-1.2.3/collection.json");  // abc-2.0.0/... sorts before it
  EXPECT_GT(names.back(), "set-1.2.3/collection.json");   // demo-1.0.0/... after it
  // names was filled in the same order as entries, so a position in one is valid in the other.
  JsonValue manifest = json_parse(entries[static_cast<std::size_t>(manifest_at - names.begin())].data).value();
  EXPECT_EQ(json_as_str(json_get(manifest, "format")), "plexa-collection/v1");
  EXPECT_EQ(json_as_str(json_get(manifest, "title")), "set");
  const JsonValue& packs = *json_get(manifest, "packs");
  ASSERT_EQ(packs.as_array().size(), 2u);
  // The manifest keeps the order of the arguments: demo comes first although abc sorts before it.
  EXPECT_EQ(json_as_str(json_get(packs.as_array()[0], "path")), "demo-1.0.0");
  // For a package given as a ZIP, bytes is the size of that ZIP file, not of its unpacked content.
  EXPECT_EQ(*json_get(packs.as_array()[0], "bytes"), JsonValue(static_cast<double>(fs::file_size(demo_zip))));

  auto verify = agent({"verify", zip.string(), "--strict"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "OK 校验（strict）：" + zip.string() + "\n  合集包含 2 个学习库\n");

  auto again = agent({"bundle", demo_zip, other.string(), "--name", "set", "--version", "1.2.3", "-o", out.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "[LA015] 合集已存在：" + zip.string() + "\n提示：提升 --version 或加 --force 覆盖\n");
  // With --force the existing file may be replaced, here by a collection of the demo alone.
  EXPECT_EQ(agent({"bundle", demo_zip, "--name", "set", "--version", "1.2.3", "-o", out.string(), "--force"}).status, 0);
}

TEST(BundleCommand, ArgumentRules) {
  ScratchDir dir("bundle-args");
  const std::string demo = fixture("demo-1.0.0").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // A name may not have capitals or start with a hyphen, and a version needs exactly three parts.
  // A bare -v is read as the value "true", which then fails the version rule. The repeated library
  // is the same package once as a folder and once as a ZIP, so its identity does not depend on the
  // form.
  const std::vector<Case> cases = {
      {{"bundle"}, "[LA012] bundle 至少需要一个学习库包（目录或 ZIP）"},
      {{"bundle", demo, "--name", "Demo"}, "[LA012] 合集名 \"Demo\" 只能包含小写字母、数字、点、下划线与连字符"},
      {{"bundle", demo, "--name=-x"}, "[LA012] 合集名 \"-x\" 只能包含小写字母、数字、点、下划线与连字符"},
      {{"bundle", demo, "--version", "1.0"}, "[LA012] 合集版本 \"1.0\" 必须是 x.y.z"},
      {{"bundle", demo, "--version", "1.0.0.1"}, "[LA012] 合集版本 \"1.0.0.1\" 必须是 x.y.z"},
      {{"bundle", demo, "-v"}, "[LA012] 合集版本 \"true\" 必须是 x.y.z"},
      {{"bundle", demo, fixture("demo-1.0.0-stored.zip").string()}, "[LA012] 合集内出现重复学习库：demo-1.0.0"},
      {{"bundle", fixture("flat.zip").string()}, "[LA010] 学习库包未通过严格校验：" + fixture("flat.zip").string()},
  };
  for (const auto& c : cases) {
    auto r = agent(c.args, dir.path().string());
    EXPECT_NE(r.status, 0) << c.first_line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
  }
  // No case names an output folder, so a file written too early would land in this working folder.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written before the checks pass";

  // The name starts with a digit and uses a hyphen, an underscore and a dot, all of which are
  // allowed. Without --version and -o the result is 1.0.0 in the current folder.
  auto ok = agent({"bundle", demo, "--name", "1-demo_x.y", "--title", "", "--json"}, dir.path().string());
  ASSERT_EQ(ok.status, 0) << ok.err;
  JsonValue doc = json_parse(ok.out).value();
  EXPECT_EQ(json_as_str(json_get(doc, "zip")), "./1-demo_x.y-1.0.0.zip");
  EXPECT_EQ(json_as_str(json_get(*json_get(doc, "collection"), "title")), "1-demo_x.y");
}

TEST(BundleCommand, RefusesAPackageWithRepeatedChapters) {
  ScratchDir dir("bundle-repeat");
  const fs::path pack = dir.path() / "demo-1.0.0";
  fs::copy(fixture("demo-1.0.0"), pack, fs::copy_options::recursive);
  // The member is added to a document that already has its chapters, so a reader that kept the
  // last of two equal names would see an empty list.
  const std::size_t at = test::append_member(pack, "content/library.json", R"("chapters":[])");
  const std::string finding = "不是合法 JSON：位置 " + std::to_string(at) + "：成员名 \"chapters\" 重复";

  // With --json the error is a document on standard output, and the findings behind it are listed
  // under its details.
  auto r = agent({"bundle", pack.string(), "--name", "set", "--json"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.out;
  auto doc = json_parse(r.out);
  ASSERT_TRUE(doc.ok()) << r.out;
  const JsonValue* error = json_get(*doc, "error");
  ASSERT_NE(error, nullptr) << r.out;
  EXPECT_EQ(json_text(*error, "message"), "学习库包未通过严格校验：" + pack.string());
  const JsonValue* details = json_get(*error, "details");
  ASSERT_NE(details, nullptr) << r.out;
  const JsonValue& errors = *json_get(*details, "errors");
  // The repeated name is to be the one finding, with no follow-up errors from an empty chapter
  // list.
  ASSERT_EQ(errors.as_array().size(), 1u) << r.out;
  EXPECT_EQ(json_text(errors.as_array()[0], "code"), "E123");
  EXPECT_EQ(json_text(errors.as_array()[0], "message"), finding);
  EXPECT_FALSE(fs::exists(dir.path() / "set-1.0.0.zip"));

  // The same package as a member of a collection is reported under its folder.
  const fs::path root = dir.path() / "c-1.0.0";
  fs::create_directories(root);
  // Moves the package, so the earlier path is gone from here on.
  fs::rename(pack, root / "demo-1.0.0");
  spit(root / "collection.json", R"({"format":"plexa-collection/v1","name":"c","version":"1.0.0","packs":[)"
                                 R"({"slug":"demo","version":"1.0.0","path":"demo-1.0.0"}]})");
  // This run has no --strict: a repeated member name is refused by the plain reading too.
  auto v = agent({"verify", root.string()});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.out, "FAIL 校验：" + root.string() + "\n"
                   "  E E123 demo-1.0.0/content/library.json — " + finding + "\n"
                   "  合集包含 1 个学习库\n");
}

// One missing package gives two findings, one for the entry itself and one for the totals, 2
// listed against 1 readable. The ghost entry has no path, so it is reported by slug and version as
// ghost-1.0.0.
TEST(VerifyCollection, PackWithoutFilesIsReportedTwice) {
  ScratchDir dir("collection");
  fs::path root = dir.path() / "c-1.0.0";
  fs::create_directories(root);
  fs::copy(fixture("demo-1.0.0"), root / "demo-1.0.0", fs::copy_options::recursive);
  spit(root / "collection.json",
       R"({"format":"plexa-collection/v1","name":"c","version":"1.0.0","packs":[)"
       R"({"slug":"demo","version":"1.0.0","path":"demo-1.0.0"},{"slug":"ghost","version":"1.0.0"}]})");
  auto r = agent({"verify", root.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAIL 校验：" + root.string() + "\n"
                   "  E E121 ghost-1.0.0 — 合集清单登记了该学习库，但包内没有对应文件\n"
                   "  E E121 collection.json — 清单登记 2 个学习库，实际可读 1 个\n"
                   "  合集包含 1 个学习库\n");
}

}  // namespace
}  // namespace la
