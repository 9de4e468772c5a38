/*
 * Checks the package verifier by breaking a valid fixture package in memory, usually one defect at
 * a time, and comparing the rendered findings with the exact lines expected, order included. Most
 * table tests pass through run_rows, which loads a new Editable per row, applies the edit, lets
 * build() turn the documents back into files and gives the result to verify_package. Edits of the
 * manifest document reach the files at build(); edits of the content document do so only once
 * reseal() has been called. Other tests run verify_package_path on folders and ZIPs on disk. The
 * last ones call svg_is_unsafe, collect_resource_refs and the two report writers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/files.h"
#include "base/hash.h"
#include "archive/zip.h"
#include "base/json.h"
#include "library/library_counts.h"
#include "package/pack.h"
#include "support/package_fixture.h"
#include "package/verify.h"

namespace la {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::ScratchDir;
using test::slurp;
using test::spit;

// These are paths relative to the package root. They serve both as keys into the loaded package's
// files and as the path column of the expected findings.
constexpr const char* kManifest = "manifest.json";
constexpr const char* kContent = "content/library.json";
constexpr const char* kFig = "resources/images/fig-a.svg";
// In the fixture only the knowledge part of the content refers to this plate, so rows that erase
// that part must also expect W130 for it.
constexpr const char* kPlate = "resources/images/plate-01.svg";
// The fixture's file is 73 bytes long, and the "size" row spells that number out in its expected
// message.
constexpr const char* kPng = "resources/images/q-01-01-03.png";

// A parse failure is recorded against the running test, and a default value is returned so that
// the caller does not dereference an empty result.
JsonValue parse(std::string_view text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : JsonValue();
}

// The strict-valid fixture folder, loaded, with its two documents parsed for editing.
// Edits go to the documents; build() writes them back as the package's files. reseal()
// stands for a producer that rewrote the content and updated the manifest's seal to match.
struct Editable {
  // Files put here directly survive build(), with two exceptions: the manifest is overwritten
  // every time, and the content file is overwritten once content_edited is set.
  LoadedPackage pkg;
  JsonValue manifest;
  JsonValue content;
  // While this is false, build() leaves the original content bytes alone. Their digest then still
  // matches the manifest, and a raw edit of the content file is kept as written.
  bool content_edited = false;
  // Has an effect only together with content_edited, because build() looks at it inside that
  // branch.
  bool resealed = false;
  std::function<void(LoadedPackage&)> after;  // raw edits of the built files

  // A failed load is recorded with EXPECT because the ASSERT macros return from the function and
  // cannot be used in a constructor. The package then stays empty.
  Editable() {
    auto loaded = read_package(test::package_fixtures() / "demo-1.0.0");
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok()) pkg = std::move(*loaded);
    manifest = parse(pkg.files[kManifest].view());
    content = parse(pkg.files[kContent].view());
  }

  // The key must be present, since the lookup is dereferenced unchecked. The result refers into
  // the manifest document, so setting members through it edits the package; fetch it again after
  // adding or erasing top-level manifest members.
  JsonValue& m(std::string_view key) { return *json_get(manifest, key); }
  // All three indexes start at zero and are not checked against the array sizes. For example
  // question(0, 0, 1) is the second question of the first section, the one with id q2.
  JsonValue& question(std::size_t chapter, std::size_t section, std::size_t index) {
    JsonValue& ch = json_get(content, "chapters")->as_array()[chapter];
    JsonValue& sec = json_get(ch, "sections")->as_array()[section];
    return json_get(sec, "questions")->as_array()[index];
  }
  // Finds the manifest entry by its exact path, so that a row can spoil a single member of it.
  JsonValue& resource(std::string_view path) {
    for (JsonValue& e : m("resources").as_array())
      if (json_get(e, "path")->as_string() == path) return e;
    // A reference has to be returned even when nothing matches. The array itself stands in, and
    // the test has already been marked as failed by then.
    ADD_FAILURE() << "no resource " << path;
    return m("resources");
  }
  // Removes the members with this key and does nothing when there are none, so a mistyped key
  // shows up only as a row whose expected findings do not appear.
  void erase(JsonValue& obj, std::string_view key) {
    auto& members = obj.as_object();
    members.erase(std::remove_if(members.begin(), members.end(), [&](const JsonMember& mem) { return mem.key == key; }), members.end());
  }
  // Replaces a resource file and updates its manifest entry to match.
  void replace_file(const std::string& path, std::string bytes) {
    JsonValue& e = resource(path);
    json_set(e, "bytes", bytes.size());
    json_set(e, "sha256", sha256_hex(bytes));
    // The move comes last because the size and the digest above are read from the same string.
    pkg.files[path] = std::move(bytes);
  }
  // Only sets flags. Size, digest and fingerprint are worked out in build(), so content edits made
  // after this call but before build() are sealed as well.
  void reseal() {
    content_edited = true;
    resealed = true;
  }
  // Returns a copy of the package, with the documents written back in an order that matters:
  // content first, then the manifest that may carry its new seal, then the raw edits.
  LoadedPackage build() {
    if (content_edited) {
      std::string text = json_to_string_pretty(content) + "\n";
      // The seal is computed from the very text that is stored below, so a resealed edit draws no
      // E122 or E124 and a row sees only the findings of the edit itself. It has to be in the
      // manifest document before that document is serialized.
      if (resealed) {
        JsonValue& c = m("content");
        json_set(c, "bytes", text.size());
        json_set(c, "sha256", sha256_hex(text));
        // Unlike the size and the digest, the fingerprint is taken from the document and not from
        // its text.
        json_set(c, "fingerprint", content_fingerprint(content));
      }
      pkg.files[kContent] = std::move(text);
    }
    // Runs for every build, so a direct write to the manifest's entry in pkg.files would be lost.
    // Rows that need a damaged manifest use the after hook instead.
    pkg.files[kManifest] = json_to_string_pretty(manifest) + "\n";
    // Comes after both documents are written, which lets a row delete the finished manifest or
    // replace it with bytes that are not JSON.
    if (after) after(pkg);
    return pkg;
  }
};

// Gives one line per finding and adds the inner code only where there is one. No findings give an
// empty string, which equals lines() of an empty list.
std::string render(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings)
    out += f.code + " | " + f.path + " | " + f.message + (f.inner_code ? " | " + *f.inner_code : "") + "\n";
  return out;
}

// Findings as "code | path | message[ | inner]" lines, so a mismatch shows the whole list.
using Lines = std::vector<std::string>;
// Ends each entry with a newline just as render() does, so the two strings can be compared
// directly.
std::string lines(const Lines& l) {
  std::string out;
  for (const std::string& s : l) out += s + "\n";
  return out;
}

// The same package is checked as a folder and as three ZIP files, so neither the container nor its
// compression may change the result.
TEST(VerifyFixture, EveryFormOfTheFixtureIsStrictlyValid) {
  const fs::path fx = test::package_fixtures();
  for (const char* name : {"demo-1.0.0", "demo-1.0.0-stored.zip", "demo-1.0.0-deflated.zip",
                           "demo-1.0.0-infozip.zip"}) {
    // The options are the app version and the strict flag. 2.0.0 is above the fixture's minimum of
    // 1.5.0, and in strict mode a single warning would already clear ok.
    VerifyReport r = verify_package_path(fx / name, {"2.0.0", true});
    EXPECT_TRUE(r.ok) << name << "\n" << render(r.errors) << render(r.warnings);
    EXPECT_TRUE(r.errors.empty() && r.warnings.empty()) << name;
    EXPECT_EQ(r.file, (fx / name).string());
    // Stops the test here if either document is absent, because the next line dereferences the
    // manifest.
    ASSERT_TRUE(r.manifest && r.content);
    EXPECT_EQ(json_get(*r.manifest, "slug")->as_string(), "demo");
  }
}

// One edit of the valid fixture per row, and the complete lists of errors and warnings it
// must produce, in order.
struct Row {
  const char* name;
  std::function<void(Editable&)> edit;
  Lines errors;
  // A row that leaves this out states that there must be no warnings; it does not mean that
  // warnings go unchecked.
  Lines warnings = {};
  // Strict unless a row says otherwise, so a row that expects warnings under the default also
  // expects ok to be false.
  VerifyOptions options = {"", true};
};

// Digest findings quote the first 12 hex digits of the actual digest, followed by an ellipsis that
// the rows add themselves.
std::string sha_prefix(const std::string& bytes) { return sha256_hex(bytes).substr(0, 12); }

// Each row starts from a newly loaded fixture, so edits cannot leak from one row into the next and
// rows can be reordered freely.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Editable e;
    row.edit(e);
    VerifyReport r = verify_package(e.build(), row.options);
    EXPECT_EQ(render(r.errors), lines(row.errors)) << row.name;
    EXPECT_EQ(render(r.warnings), lines(row.warnings)) << row.name;
    // Errors clear ok in either mode, warnings only in strict mode. The two "large figure" rows
    // show it: both expect the same W131 and no error, yet ok is false in the strict row and true
    // in the other.
    EXPECT_EQ(r.ok, row.errors.empty() && (row.warnings.empty() || !row.options.strict)) << row.name;
  }
}

TEST(VerifyFindings, StructureAndManifestParsing) {
  // Takes the parser's own message for the same broken text, so the row checks that it is passed
  // on without fixing its wording.
  const std::string parse_error = json_parse("{\"a\": ").error();
  // The expected root name is the slug and the version joined by a hyphen. A manifest that is
  // absent, holds a NUL byte or does not parse ends in a single finding, while a wrong root name
  // or a stray entry is reported next to whatever else is found.
  run_rows({
      {"no manifest", [](Editable& e) { e.after = [](LoadedPackage& p) { p.files.erase(kManifest); }; }, {"E100 | manifest.json | 缺少 manifest.json"}},
      {"root name", [](Editable& e) { e.pkg.root_name = "demo-2.0.0"; },
       {"E101 | demo-2.0.0 | 根目录名应等于 demo-1.0.0"}},
      {"NUL byte", [](Editable& e) { e.after = [](LoadedPackage& p) { p.files[kManifest] = std::string("{\0}", 3); }; },
       {"E102 | manifest.json | 包含 NUL 字节"}},
      {"not JSON",
       [](Editable& e) { e.after = [](LoadedPackage& p) { p.files[kManifest] = "{\"a\": "s; }; },
       {"E102 | manifest.json | 不是合法 JSON：" + parse_error}},
      {"folder not allowed", [](Editable& e) { e.pkg.files["docs/a.md"] = "x"s; },
       {"E103 | docs/a.md | 顶层条目 docs 不在允许清单内"}},
      {"README at the top is fine", [](Editable& e) { e.pkg.files["README.md"] = "x"s; }, {}},
      {"junk anywhere",
       [](Editable& e) {
         // One file may break two rules. The __MACOSX entry is both outside the allowed top level
         // and junk, so it draws two findings; the other two sit in allowed folders and draw one.
         // The findings follow path order, in which an underscore sorts before the small letters.
         e.pkg.files["resources/.DS_Store"] = "x"s;
         e.pkg.files["__MACOSX/._manifest.json"] = "x"s;
         e.pkg.files["source/node_modules/a.js"] = "x"s;
       },
       {"E103 | __MACOSX/._manifest.json | 顶层条目 __MACOSX 不在允许清单内",
        "E103 | __MACOSX/._manifest.json | 包含系统垃圾文件或构建产物",
        "E103 | resources/.DS_Store | 包含系统垃圾文件或构建产物",
        "E103 | source/node_modules/a.js | 包含系统垃圾文件或构建产物"}},
      {"ZIP without a single root",
       [](Editable& e) {
         // The fixture was loaded from a folder, so the flag is set by hand to bring in the ZIP
         // rules. Both top-level files are then named, the manifest included.
         e.pkg.is_zip = true;
         e.pkg.files["notes.txt"] = "x"s;
       },
       {"E103 | manifest.json | 顶层出现文件，学习库包必须只有一个根目录",
        "E103 | notes.txt | 顶层出现文件，学习库包必须只有一个根目录"}},
  });
}

TEST(VerifyFindings, RequiredMembersAndRules) {
  // Presence and value are judged separately, so removing a member draws E110 and then usually the
  // E111 of its value rule as well. For provenance the required companions depend on its type, and
  // one message names both of them even if only one is lacking: the platform row has a publisher
  // but no publishedAt.
  run_rows({
      {"missing subject", [](Editable& e) { e.erase(e.manifest, "subject"); },
       {"E110 | manifest.json | 缺少必填字段 subject", "E111 | manifest.json | subject 不能为空"}},
      {"missing slug: no root-name check",
       [](Editable& e) { e.erase(e.manifest, "slug"); },
       {"E110 | manifest.json | 缺少必填字段 slug",
        "E111 | manifest.json | slug 必须为 2–63 位小写字母/数字/连字符"}},
      {"null counts as missing", [](Editable& e) { json_set(e.manifest, "compatibility", nullptr); },
       {"E110 | manifest.json | 缺少必填字段 compatibility", "E111 | manifest.json | minAppVersion 必须为 x.y.z"}},
      {"missing resources",
       [](Editable& e) {
         // Without the array the actual count is given as -1, not 0, while counts.resources still
         // says 3. Nothing is declared any more, so the three files the content refers to are
         // reported one by one in path order.
         e.erase(e.manifest, "resources");
       },
       {"E110 | manifest.json | 缺少必填字段 resources", "E113 | manifest.json | counts.resources=3，实际 -1",
        "E130 | resources/images/fig-a.svg | 内容引用了未登记的资源",
        "E130 | resources/images/plate-01.svg | 内容引用了未登记的资源",
        "E130 | resources/images/q-01-01-03.png | 内容引用了未登记的资源"}},
      {"agent provenance members", [](Editable& e) { e.erase(e.m("provenance"), "generatorVersion"); },
       {"E110 | manifest.json | agent 来源必须提供 generator 与 generatorVersion"}},
      {"user provenance members",
       [](Editable& e) { json_set(e.manifest, "provenance", parse(R"({"type": "user", "exportedAt": "x", "appVersion": ""})")); },
       {"E110 | manifest.json | user 来源必须提供 exportedAt 与 appVersion"}},
      {"platform provenance members",
       [](Editable& e) { json_set(e.manifest, "provenance", parse(R"({"type": "platform", "publisher": "p"})")); },
       {"E110 | manifest.json | platform 来源必须提供 publisher 与 publishedAt"}},
      {"provenance of another type",
       [](Editable& e) { json_set(e.manifest, "provenance", parse(R"({"type": "robot"})")); },
       {"E111 | manifest.json | provenance.type 必须为 agent / user / platform"}},
  });
}

// Each member rule alone: the E111 findings after setting one member, whatever else follows.
TEST(VerifyFindings, MemberRules) {
  // Holds the value as JSON, not as text, so that a row can also set a number or an object, such
  // as 12 for the slug.
  struct Case {
    const char* member;
    JsonValue value;
    const char* message;  // nullptr: the value passes
  };
  const std::string title80(80 * 3, '\0');
  // The title limit counts characters and not bytes. 80 of these characters take 240 bytes in
  // UTF-8 and pass; one more fails.
  std::string han80, han81;
  for (int i = 0; i < 80; ++i) han80 += "字";
  han81 = han80 + "字";
  // The passing values mark how far the rules go. A subject of one space is not empty, "zh" needs
  // no region while "zh-cn" fails for its lower-case one, and the date rule bounds month and day
  // separately, so 2024-02-31 passes while 2024-01-32 does not.
  const Case cases[] = {
      {"format", "plexa-pack/v2", "format 必须为 plexa-pack/v1"},
      {"slug", "Demo", "slug 必须为 2–63 位小写字母/数字/连字符"},
      {"slug", "-demo", "slug 必须为 2–63 位小写字母/数字/连字符"},
      {"slug", 12, "slug 必须为 2–63 位小写字母/数字/连字符"},
      {"version", "1.0", "version 必须为 x.y.z"},
      {"version", "1.0.0.0", "version 必须为 x.y.z"},
      {"title", "", "title 必须为 1–80 字"},
      {"title", han81, "title 必须为 1–80 字"},
      {"title", han80, nullptr},
      {"subject", "", "subject 不能为空"},
      {"subject", " ", nullptr},
      {"category", "", "category 不能为空"},
      {"rights", "private", "rights 必须为 original / authorized / public"},
      {"rights", "public", nullptr},
      {"license", "MIT", "license 不在白名单"},
      {"license", "All-Rights-Reserved", nullptr},
      {"updated", "2024-13-01", "updated 必须为 YYYY-MM-DD"},
      {"updated", "2024-00-10", "updated 必须为 YYYY-MM-DD"},
      {"updated", "2024-01-32", "updated 必须为 YYYY-MM-DD"},
      {"updated", "2024/01/01", "updated 必须为 YYYY-MM-DD"},
      {"updated", "2024-02-31", nullptr},
      {"language", "zh-cn", "language 必须为 zh-CN 形式"},
      {"language", "ZH", "language 必须为 zh-CN 形式"},
      {"language", "zh", nullptr},
      {"schema", "plexa/v3", "schema 必须为 plexa/v1 或 plexa/v2"},
      {"provenance", parse(R"({"generator": "g"})"), "provenance.type 必须为 agent / user / platform"},
      {"compatibility", parse(R"({"minAppVersion": "1.5"})"), "minAppVersion 必须为 x.y.z"},
      {"compatibility", parse("{}"), "minAppVersion 必须为 x.y.z"},
  };
  for (const Case& c : cases) {
    Editable e;
    json_set(e.manifest, c.member, c.value);
    VerifyReport r = verify_package(e.build(), {});
    std::string e111;
    // Only E111 is collected, because many of these values upset other checks too; a changed
    // title, for instance, no longer agrees with the content's meta.
    for (const Finding& f : r.errors)
      if (f.code == "E111") e111 += f.message + "\n";
    // The comparison covers the whole collected text, so a bad value must draw its message exactly
    // once and a passing value must draw no E111 at all.
    EXPECT_EQ(e111, c.message ? std::string(c.message) + "\n" : "") << c.member << " = " << json_to_string(c.value);
  }
}

TEST(VerifyFindings, ContentFileSchemaAndMetadata) {
  const fs::path fx = test::package_fixtures();
  // Keeps the exact bytes on disk, from which the rows work out the sizes and digests they expect.
  const std::string content = slurp(fx / "demo-1.0.0" / kContent);
  // Reads the expected fingerprint by position, as the first member of expected.json, so another
  // member must not be put before it. The string is an owning copy because the parsed document is
  // a temporary that ends with this statement.
  const std::string fp(parse(slurp(fx / "expected.json")).as_object()[0].value.as_string());
  // A wrong content.path is one finding and no more, since the content is still found under its
  // fixed name. The row that appends a space expects digest and size findings but no E124: the
  // document is the same, so its fingerprint is too.
  run_rows({
      {"content path", [](Editable& e) { json_set(e.m("content"), "path", "content/x.json"); },
       {"E120 | manifest.json | content.path 必须为 content/library.json"}},
      {"content missing: the run stops", [](Editable& e) {
         e.pkg.files.erase(kContent);
         // Would draw W101 if the run went on. The row expects no warnings, which shows that a
         // missing content file ends the checks.
         e.erase(e.manifest, "author");
       },
       {"E120 | content/library.json | 内容文件不存在"}},
      {"content bytes changed",
       [&](Editable& e) { e.pkg.files[kContent] = content + " "; },
       {"E122 | content/library.json | sha256 不一致（实际 " + sha_prefix(content + " ") + "…）",
        "E122 | content/library.json | bytes 不一致（实际 " + std::to_string(content.size() + 1) + "）"}},
      {"bytes given as a fraction and a text",
       [&](Editable& e) {
         // The fraction is dropped before comparing, so a declared size 0.7 too large still
         // matches. The next row shows that a text is not taken as a number, even when its digits
         // are right.
         json_set(e.m("content"), "bytes", static_cast<double>(content.size()) + 0.7);
       },
       {}},
      {"bytes given as text",
       [&](Editable& e) { json_set(e.m("content"), "bytes", std::to_string(content.size())); },
       {"E122 | content/library.json | bytes 不一致（实际 " + std::to_string(content.size()) + "）"}},
      {"content not JSON: the run stops",
       [](Editable& e) {
         // The size of 3 and the digest are those of this broken text, so E122 stays quiet and the
         // parse error is the only finding.
         e.pkg.files[kContent] = "[1,"s;
         JsonValue& c = e.m("content");
         json_set(c, "bytes", 3);
         json_set(c, "sha256", sha256_hex("[1,"));
       },
       {"E123 | content/library.json | 不是合法 JSON：" + json_parse("[1,").error()}},
      {"unsupported content schema",
       [](Editable& e) {
         // Two checks fail for one edit: the content's schema is not a supported one, and it also
         // no longer equals the manifest's, which is still valid by itself.
         json_set(e.content, "schema", "plexa/v3");
         e.reseal();
       },
       {"E121 | content/library.json | schema 不受支持：plexa/v3",
        "E112 | manifest.json | schema 与 content.schema 不一致"}},
      {"content without schema",
       [](Editable& e) {
         // A schema that is absent is treated like an unsupported one, with nothing printed after
         // the colon.
         e.erase(e.content, "schema");
         e.reseal();
       },
       {"E121 | content/library.json | schema 不受支持：", "E112 | manifest.json | schema 与 content.schema 不一致"}},
      {"manifest schema v2 over v1 content", [](Editable& e) { json_set(e.manifest, "schema", "plexa/v2"); },
       {"E112 | manifest.json | schema 与 content.schema 不一致"}},
      {"meta disagrees",
       [](Editable& e) {
         // A differing member and an absent one are reported alike, as a disagreement with the
         // manifest.
         json_set(*json_get(e.content, "meta"), "title", "别的标题");
         e.erase(*json_get(e.content, "meta"), "license");
         e.reseal();
       },
       {"E112 | manifest.json | title 与 content/meta.title 不一致",
        "E112 | manifest.json | license 与 content/meta.license 不一致"}},
      {"no meta: every manifest member disagrees",
       [](Editable& e) {
         // The disagreements come in a fixed order, from slug to language. Category is gone from
         // both sides, so it draws the two findings about the manifest but no E112.
         e.erase(e.content, "meta");
         e.erase(e.manifest, "category");
         e.reseal();
       },
       {"E110 | manifest.json | 缺少必填字段 category", "E111 | manifest.json | category 不能为空",
        "E112 | manifest.json | slug 与 content/meta.slug 不一致",
        "E112 | manifest.json | title 与 content/meta.title 不一致",
        "E112 | manifest.json | subject 与 content/meta.subject 不一致",
        "E112 | manifest.json | rights 与 content/meta.rights 不一致",
        "E112 | manifest.json | license 与 content/meta.license 不一致",
        "E112 | manifest.json | version 与 content/meta.version 不一致",
        "E112 | manifest.json | updated 与 content/meta.updated 不一致",
        "E112 | manifest.json | language 与 content/meta.language 不一致"}},
      {"fingerprint", [](Editable& e) { json_set(e.m("content"), "fingerprint", std::string(64, '0')); },
       {"E124 | content/library.json | fingerprint 不一致（实际 " + fp.substr(0, 12) + "…）"}},
  });
}

TEST(VerifyFindings, Counts) {
  // The return type has to be written out. A plain lambda would return a copy, and the edits would
  // be lost without any error.
  auto counts = [](Editable& e) -> JsonValue& { return e.m("counts"); };
  // Declared counts are cut toward zero before comparing: 2.9 counts as 2 and matches, and -1.5 is
  // shown as -1. A count that is absent or given as text is shown as undefined.
  run_rows({
      {"fraction truncates", [&](Editable& e) { json_set(counts(e), "chapters", 2.9); }, {}},
      {"chapters", [&](Editable& e) { json_set(counts(e), "chapters", 3); },
       {"E113 | manifest.json | counts.chapters=3，实际 2"}},
      {"sections missing", [&](Editable& e) { e.erase(counts(e), "sections"); },
       {"E113 | manifest.json | counts.sections=undefined，实际 3"}},
      {"questions as text", [&](Editable& e) { json_set(counts(e), "questions", "6"); },
       {"E113 | manifest.json | counts.questions=undefined，实际 6"}},
      {"resources", [&](Editable& e) { json_set(counts(e), "resources", 4); },
       {"E113 | manifest.json | counts.resources=4，实际 3"}},
      {"byType", [&](Editable& e) { json_set(*json_get(counts(e), "byType"), "single", -1.5); },
       {"E113 | manifest.json | counts.byType.single=-1，实际 1"}},
      {"knowledge", [&](Editable& e) { json_set(*json_get(counts(e), "knowledge"), "points", 9); },
       {"E113 | manifest.json | counts.knowledge.points=9，实际 4"}},
      {"knowledge missing in the manifest", [&](Editable& e) { e.erase(counts(e), "knowledge"); },
       {"E113 | manifest.json | counts.knowledge.plates=undefined，实际 2",
        "E113 | manifest.json | counts.knowledge.points=undefined，实际 4",
        "E113 | manifest.json | counts.knowledge.exam=undefined，实际 1",
        "E113 | manifest.json | counts.knowledge.diagrams=undefined，实际 1"}},
      {"no knowledge part but counted",
       [](Editable& e) {
         // With no knowledge part the manifest's counts.knowledge has to be null, so the numbers
         // left there are an error. The plate loses its only reference at the same time, hence the
         // warning.
         e.erase(e.content, "knowledge");
         e.reseal();
       },
       {"E113 | manifest.json | 无知识图谱时 counts.knowledge 应为 null"},
       {"W130 | resources/images/plate-01.svg | 资源已登记但未被任何内容引用"},
       {"", false}},
      {"counts missing altogether",
       [](Editable& e) {
         // Once counts is gone as a whole there is no knowledge finding, because an absent value
         // passes for null. The other counts are listed one by one, with the question types in the
         // order single, multiple, judge, case, qa, essay.
         e.erase(e.manifest, "counts");
         e.erase(e.content, "knowledge");
         e.reseal();
       },
       {"E110 | manifest.json | 缺少必填字段 counts", "E113 | manifest.json | counts.chapters=undefined，实际 2",
        "E113 | manifest.json | counts.sections=undefined，实际 3",
        "E113 | manifest.json | counts.questions=undefined，实际 6",
        "E113 | manifest.json | counts.resources=undefined，实际 3",
        "E113 | manifest.json | counts.byType.single=undefined，实际 1",
        "E113 | manifest.json | counts.byType.multiple=undefined，实际 1",
        "E113 | manifest.json | counts.byType.judge=undefined，实际 1",
        "E113 | manifest.json | counts.byType.case=undefined，实际 1",
        "E113 | manifest.json | counts.byType.qa=undefined，实际 1",
        "E113 | manifest.json | counts.byType.essay=undefined，实际 1"},
       {"W130 | resources/images/plate-01.svg | 资源已登记但未被任何内容引用"}},
  });
}

TEST(VerifyFindings, QuestionRules) {
  // Returns a reference for the same reason as in the counts test. The indexes 0, 1 and 2 are the
  // questions q1, q2 and q3; the first two are choice questions and the third is a judge question.
  auto q = [](Editable& e, std::size_t i) -> JsonValue& { return e.question(0, 0, i); };
  // Shared by three rows, as a wrong word, a plain text and two answers all break the same rule:
  // an array holding exactly one of the two words.
  const std::string judge = "判断题答案必须为单元素数组 [\"正确\"]/[\"错误\"]（q3）";
  // Not const, because the loop below replaces the edit of every row. Findings about questions
  // carry the general code E123 and the specific one as inner code.
  std::vector<Row> rows = {
      {"no id", [&](Editable& e) { e.erase(q(e, 1), "id"); }, {"E123 | content/library.json | 题目缺少 id | E020"}},
      {"duplicate id", [&](Editable& e) { json_set(q(e, 1), "id", "q1"); },
       {"E123 | content/library.json | 题目 id 重复：q1 | E050"}},
      {"no stem but material", [&](Editable& e) { json_set(q(e, 1), "material", "材料"); e.erase(q(e, 1), "stem"); }, {}},
      {"no stem, no id",
       [&](Editable& e) {
         // One question can draw several findings. With no usable id to name it by, the message
         // about the missing stem prints a question mark in its place.
         e.erase(q(e, 1), "stem");
         json_set(q(e, 1), "id", "");
       },
       {"E123 | content/library.json | 题目缺少 id | E020", "E123 | content/library.json | 题目缺少题干（?） | E020"}},
      {"one option", [&](Editable& e) { json_set(q(e, 0), "options", parse(R"(["a"])")); },
       {"E123 | content/library.json | 选择题选项不足（q1） | E021"}},
      {"empty answer", [&](Editable& e) { json_set(q(e, 1), "answer", JsonValue::array()); },
       {"E123 | content/library.json | 选择题缺少答案（q2） | E030"}},
      {"answer as letters text", [&](Editable& e) { json_set(q(e, 0), "answer", "A"); },
       {"E123 | content/library.json | 选择题缺少答案（q1） | E030"}},
      {"judge answer word", [&](Editable& e) { json_set(q(e, 2), "answer", parse(R"(["对"])")); },
       {"E123 | content/library.json | " + judge + " | E031"}},
      {"judge answer text", [&](Editable& e) { json_set(q(e, 2), "answer", "正确"); },
       {"E123 | content/library.json | " + judge + " | E031"}},
      {"judge with two answers", [&](Editable& e) { json_set(q(e, 2), "answer", parse(R"(["正确", "错误"])")); },
       {"E123 | content/library.json | " + judge + " | E031"}},
      {"judge 错误 passes", [&](Editable& e) { json_set(q(e, 2), "answer", parse(R"(["错误"])")); }, {}},
      {"non-object question", [&](Editable& e) { q(e, 1) = JsonValue(5); },
       {"E113 | manifest.json | counts.byType.multiple=1，实际 0", "E123 | content/library.json | 题目缺少 id | E020", "E123 | content/library.json | 题目缺少题干（?） | E020"}},
      {"sections not an array are skipped",
       [](Editable& e) { json_set(json_get(e.content, "chapters")->as_array()[1], "sections", "none"); },
       {"E113 | manifest.json | counts.sections=3，实际 2", "E113 | manifest.json | counts.questions=6，实际 4",
        "E113 | manifest.json | counts.byType.case=1，实际 0", "E113 | manifest.json | counts.byType.essay=1，实际 0"}},
  };
  // Adds reseal() to every edit in one place. Without it build() would leave the content file as
  // it was, and the edits would have no effect.
  for (Row& row : rows) {
    auto edit = row.edit;
    // The original edit is captured by value. A lambda that called row.edit through a reference to
    // the row would call itself without end, since it is stored in that same member.
    row.edit = [edit](Editable& e) {
      edit(e);
      e.reseal();
    };
  }
  run_rows(rows);
}

TEST(VerifyFindings, Resources) {
  // Declares one more resource and brings counts.resources in line, so that no E113 is mixed into
  // the result. The file itself has to be put into pkg.files separately.
  auto add_entry = [](Editable& e, const std::string& json) {
    e.m("resources").push(parse(json));
    json_set(e.m("counts"), "resources", e.m("resources").as_array().size());
  };
  // This is 409605 bytes, which the message gives as 400KB. The limit is 300 × 1024 = 307200 bytes
  // and is inclusive, as the row with exactly that size shows.
  std::string big(400 * 1024 + 5, 'x');
  // A file that is declared, referenced and absent draws two E130 findings, one from its manifest
  // entry and one from the reference in the content.
  run_rows({
      {"declared file missing, also referenced", [](Editable& e) { e.pkg.files.erase(kFig); },
       {"E130 | resources/images/fig-a.svg | 资源在包内不存在",
        "E130 | resources/images/fig-a.svg | 内容引用的资源文件不存在"}},
      {"referenced through images/ but not declared",
       [](Editable& e) {
         // References are normalized before the lookup: surrounding spaces are trimmed and images/
         // becomes resources/images/. The findings come sorted by path, so f.svg precedes new.png
         // although its member was set later; fig-a.svg is declared and draws nothing.
         json_set(e.question(0, 0, 1), "analysis", "  ![x](images/new.png) 与 ![y](resources/images/fig-a.svg)");
         json_set(e.question(0, 0, 1), "figure", " images/f.svg ");
         e.reseal();
       },
       {"E130 | resources/images/f.svg | 内容引用了未登记的资源",
        "E130 | resources/images/new.png | 内容引用了未登记的资源"}},
      {"a reference never leaves the package",
       [](Editable& e) {
         // The path is compared as written and is not resolved to manifest.json, so it simply
         // matches no declared resource.
         json_set(e.question(0, 0, 1), "stem", "![](resources/../manifest.json)");
         e.reseal();
       },
       {"E130 | resources/../manifest.json | 内容引用了未登记的资源"}},
      {"declared but never referenced",
       [&](Editable& e) {
         // The content is three bytes long, as the entry declares, so the missing reference is all
         // that is left to report.
         e.pkg.files["resources/images/extra.png"] = "png"s;
         add_entry(e, R"({"path": "resources/images/extra.png", "bytes": 3, "sha256": ")" + sha256_hex("png") +
                          R"(", "mime": "image/png"})");
       },
       {},
       {"W130 | resources/images/extra.png | 资源已登记但未被任何内容引用"}},
      {"MIME differs from the extension", [](Editable& e) { json_set(e.resource(kFig), "mime", "image/png"); },
       {"E133 | resources/images/fig-a.svg | MIME 与扩展名不符：image/png vs svg"}},
      {"MIME outside the list", [](Editable& e) { json_set(e.resource(kPng), "mime", "image/tiff"); },
       {"E133 | resources/images/q-01-01-03.png | MIME 与扩展名不符：image/tiff vs png",
        "E133 | resources/images/q-01-01-03.png | MIME 不在白名单：image/tiff"}},
      {"extension outside the list",
       [&](Editable& e) {
         // An extension outside the list gets a finding of its own and no mismatch message; the
         // MIME type is then judged against its own list.
         e.pkg.files["resources/notes.txt"] = "t"s;
         add_entry(e, R"({"path": "resources/notes.txt", "bytes": 1, "sha256": ")" + sha256_hex("t") +
                          R"(", "mime": "text/plain"})");
       },
       {"E133 | resources/notes.txt | 扩展名不在白名单：txt", "E133 | resources/notes.txt | MIME 不在白名单：text/plain"},
       {"W130 | resources/notes.txt | 资源已登记但未被任何内容引用"}},
      {"upper-case file name",
       [&](Editable& e) {
         // The capitals draw only the naming error. The extension still goes with image/png, so
         // its comparison ignores case.
         e.pkg.files["resources/images/Fig.PNG"] = "p"s;
         add_entry(e, R"({"path": "resources/images/Fig.PNG", "bytes": 1, "sha256": ")" + sha256_hex("p") +
                          R"(", "mime": "image/png"})");
       },
       {"E132 | resources/images/Fig.PNG | 资源文件名必须为 ASCII 小写"},
       {"W130 | resources/images/Fig.PNG | 资源已登记但未被任何内容引用"}},
      {"size", [](Editable& e) { json_set(e.resource(kPng), "bytes", 1); },
       {"E134 | resources/images/q-01-01-03.png | bytes 不一致（实际 73）"}},
      {"digest",
       [](Editable& e) {
         std::string png(e.pkg.files[kPng].view());
         // Flipping one bit keeps the length at 73 bytes, so the size check passes and only the
         // digest fails.
         png[10] ^= 1;
         e.pkg.files[kPng] = png;
       },
       {"E134 | resources/images/q-01-01-03.png | sha256 校验失败"}},
      {"unsafe SVG",
       [](Editable& e) { e.replace_file(kPlate, "<svg><rect onload=\"x()\"/></svg>"); },
       {"E135 | resources/images/plate-01.svg | SVG 含脚本、事件属性、foreignObject 或外链"}},
      {"large figure, strict", [&](Editable& e) { e.replace_file(kPng, big); }, {},
       {"W131 | resources/images/q-01-01-03.png | 400KB，建议压缩到 300KB 以内"}},
      {"large figure, not strict", [&](Editable& e) { e.replace_file(kPng, big); }, {},
       {"W131 | resources/images/q-01-01-03.png | 400KB，建议压缩到 300KB 以内"}, {"", false}},
      {"exactly 300 KB", [&](Editable& e) { e.replace_file(kPng, std::string(300 * 1024, 'x')); }, {}},
  });
}

// Illegal paths draw exactly one E132 and nothing else about that entry.
TEST(VerifyFindings, IllegalResourcePaths) {
  // Manifest paths are stricter than references in the content: images/a.png is completed when the
  // content uses it but is illegal here.
  for (const char* path : {"https://example.invalid/a.png", "data:image/png;base64,AAAA", "resources/../x.png",
                           "resources\\images\\a.png", "images/a.png", "resources/images/a..png", "", "c:resources/a.png"}) {
    Editable e;
    // The entry has no size, no digest and no file behind it. The single E132 therefore also shows
    // that an illegal path ends the checks of its entry.
    JsonValue entry = JsonValue::object();
    json_set(entry, "path", path);
    json_set(entry, "mime", "image/png");
    e.m("resources").push(entry);
    // Three fixture resources plus this one, so that the count check stays silent.
    json_set(e.m("counts"), "resources", 4);
    VerifyReport r = verify_package(e.build(), {"", true});
    EXPECT_EQ(render(r.errors),
              "E132 | " + std::string(path) + " | 资源路径非法（必须相对 resources/，禁止 ..、反斜杠、URL、data:）\n") << path;
    EXPECT_EQ(render(r.warnings), "") << path;
  }
}

TEST(VerifyFindings, ManifestMembersAndAppVersion) {
  run_rows({
      {"unknown members",
       [](Editable& e) {
         // Only foo and Author are unknown. Names are matched with case, so Author does not count
         // as author, and the warnings follow the order of the members, not the alphabet.
         json_set(e.manifest, "foo", 1);
         json_set(e.manifest, "x-custom", 1);
         json_set(e.manifest, "publisher", "p");
         json_set(e.manifest, "signature", "s");
         json_set(e.manifest, "publishedAt", "t");
         json_set(e.manifest, "year", 2024);
         json_set(e.manifest, "exam", "期末");
         json_set(e.manifest, "Author", "a");
       },
       {},
       {"W100 | manifest.json | 未知字段 foo，已忽略", "W100 | manifest.json | 未知字段 Author，已忽略"}},
      {"recommended members",
       [](Editable& e) {
         // The two recommended members are each named in a warning of their own; a null tags draws
         // none.
         e.erase(e.manifest, "author");
         e.erase(e.manifest, "description");
         json_set(e.manifest, "tags", nullptr);
       },
       {},
       {"W101 | manifest.json | 建议补充 author", "W101 | manifest.json | 建议补充 description"}},
      {"minimum app version above", [](Editable&) {}, {"E142 | manifest.json | minAppVersion 1.5.0 高于当前 App 1.4.9"},
       {}, {"1.4.9", true}},
  });
  // Pairs of minimum and app version. Parts are compared as numbers, so 1.9.0 is below 1.10.0; 1.5
  // satisfies 1.5.0 and a fourth part does no harm. Versions made of letters fall below even
  // 0.0.1, and a part of 99999999999, too large for 32 bits, must not turn into a small number.
  struct Case {
    const char* min;
    const char* app;
    bool fails;
  } cases[] = {{"1.5.0", "2.0.0", false}, {"2.1.0", "2.0.9", true}, {"1.5.0", "", false},
               {"1.5.0", "1.5", false},  {"1.5.0", "abc", true},    {"1.5.0", "1.5.0.9", false},
               {"1.10.0", "1.9.0", true}, {"1.5.0", "1.5.99999999999", false}, {"0.0.1", "x.y.z", true}};
  for (const Case& c : cases) {
    Editable e;
    json_set(e.m("compatibility"), "minAppVersion", c.min);
    VerifyReport r = verify_package(e.build(), {c.app, false});
    EXPECT_EQ(render(r.errors), c.fails ? "E142 | manifest.json | minAppVersion " + std::string(c.min) +
                                              " 高于当前 App " + c.app + "\n"
                                        : "")
        << c.min << " vs " << c.app;
  }
}

TEST(VerifyZipLayout, RootsAndTopLevelFiles) {
  const fs::path fx = test::package_fixtures();
  // Two roots leave no way to choose a package, so the finding names the archive itself and no
  // manifest is kept.
  VerifyReport two = verify_package_path(fx / "two-roots.zip", {});
  EXPECT_EQ(render(two.errors), "E100 | " + (fx / "two-roots.zip").string() + " | 包内存在多个根目录：demo-1.0.0, other-1.0.0\n");
  EXPECT_TRUE(two.warnings.empty());
  EXPECT_FALSE(two.manifest);

  // Every top-level name counts as a root here, files as well as folders, and the names are listed
  // in sorted order.
  VerifyReport flat = verify_package_path(fx / "flat.zip", {});
  EXPECT_EQ(render(flat.errors), "E100 | " + (fx / "flat.zip").string() +
                                     " | 包内存在多个根目录：content, manifest.json, resources, source\n");

  // A lone top-level file passes the single-root test and its name is taken as the root name,
  // which is why E101 is reported on manifest.json. The manifest is still read and kept; the
  // missing content then ends the run.
  VerifyReport only = verify_package_path(fx / "manifest-only.zip", {});
  EXPECT_EQ(render(only.errors), "E103 | manifest.json | 顶层出现文件，学习库包必须只有一个根目录\n"
                                 "E101 | manifest.json | 根目录名应等于 demo-1.0.0\n"
                                 "E120 | content/library.json | 内容文件不存在\n");
  EXPECT_TRUE(only.manifest.has_value());
  EXPECT_FALSE(only.content.has_value());
  EXPECT_FALSE(only.ok);
}

TEST(VerifyPath, RepeatedMemberNamesAreParseErrorsInFoldersAndZips) {
  struct Case {
    const char* name;
    std::string file;
    std::string member;
    std::string finding;  // up to the position
    std::string repeated;
  };
  const std::vector<Case> cases = {
      {"second chapters in the content", kContent, R"("chapters":[{"name":"换过的章","sections":[]}])",
       "E123 | content/library.json | 不是合法 JSON：位置 ", "chapters"},
      {"the same name escaped", kContent, R"("chap\u0074ers":[])", "E123 | content/library.json | 不是合法 JSON：位置 ",
       "chapters"},
      {"second title in the manifest", kManifest, R"("title":"另一个标题")", "E102 | manifest.json | 不是合法 JSON：位置 ",
       "title"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("verify-repeat");
    const fs::path folder = dir.path() / "demo-1.0.0";
    fs::copy(test::package_fixtures() / "demo-1.0.0", folder, fs::copy_options::recursive);
    // Has to come before the archive is packed, so that folder and ZIP hold the same repeated
    // member. The position returned is the one the parse error must name.
    const std::size_t at = test::append_member(folder, c.file, c.member);
    std::vector<ZipEntry> entries;
    // Puts every file below one folder name, since an archive with several top-level names would
    // fail earlier with E100.
    for (const auto& [path, rel] : list_files(folder)) entries.push_back({"demo-1.0.0/" + rel, slurp(path)});
    spit(dir.path() / "demo-1.0.0.zip", write_zip(entries).value());

    for (const char* form : {"demo-1.0.0", "demo-1.0.0.zip"}) {
      VerifyReport r = verify_package_path(dir.path() / form, {"", true});
      EXPECT_EQ(render(r.errors), c.finding + std::to_string(at) + "：成员名 \"" + c.repeated + "\" 重复\n")
          << c.name << " in " << form;
      EXPECT_TRUE(r.warnings.empty()) << c.name << " in " << form;
      EXPECT_FALSE(r.ok) << c.name << " in " << form;
      EXPECT_FALSE(r.content) << c.name << " in " << form << ": an ambiguous document is not kept";
    }
  }
}

// A folder is verified from digests taken while its files are read, keeping the bytes of few
// of them; the findings are those of the same folder loaded whole.
TEST(VerifyPath, FolderFindingsAreThoseOfTheWholeFiles) {
  struct Case {
    const char* name;
    // Receives the scratch copy of the package, so the shared fixture on disk is left untouched.
    std::function<void(const fs::path&)> change;
    const char* finding;  // a code the change draws
  };
  const fs::path png = "resources/images/q-01-01-03.png", plate = "resources/images/plate-01.svg";
  const std::vector<Case> cases{
      {"a figure's byte changed",
       [&](const fs::path& f) {
         std::string b = slurp(f / png);
         b[10] ^= 1;
         spit(f / png, b);
       },
       "E134"},
      {"an unsafe SVG", [&](const fs::path& f) { spit(f / plate, "<svg><rect onload=\"x()\"/></svg>"); }, "E135"},
      {"a large figure", [&](const fs::path& f) { spit(f / png, std::string(400 * 1024 + 5, 'x')); }, "W131"},
      {"a figure gone", [&](const fs::path& f) { fs::remove(f / png); }, "E130"},
      {"the content changed", [&](const fs::path& f) { spit(f / "content/library.json", slurp(f / "content/library.json") + " "); },
       "E122"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("verify-folder");
    const fs::path folder = dir.path() / "demo-1.0.0";
    fs::copy(test::package_fixtures() / "demo-1.0.0", folder, fs::copy_options::recursive);
    c.change(folder);
    // The same folder goes through both routes: by path here, and below as a package loaded whole
    // by read_package first.
    const VerifyReport got = verify_package_path(folder, {"", true});
    const VerifyReport want = verify_package(read_package(folder).value(), {"", true});
    // Guards against an empty agreement. If the change had no effect, both routes would report
    // nothing and the comparisons below would still pass.
    EXPECT_NE((render(want.errors) + render(want.warnings)).find(c.finding), std::string::npos) << c.name;
    EXPECT_EQ(render(got.errors), render(want.errors)) << c.name;
    EXPECT_EQ(render(got.warnings), render(want.warnings)) << c.name;
    EXPECT_EQ(got.ok, want.ok) << c.name;
  }
}

// Failures of the loader are not thrown or lost: its code and message become the only finding,
// with the package's path.
TEST(VerifyPath, UnreadablePackagesBecomeOneFinding) {
  ScratchDir dir("verify-path");
  spit(dir.path() / "bad.zip", "PK but not really");
  for (auto [name, code] : {std::pair{"missing", "LA004"}, std::pair{"bad.zip", "LA010"}}) {
    const fs::path p = dir.path() / name;
    VerifyReport r = verify_package_path(p, {"", true});
    // Has to be an ASSERT, as the lines below index the first error.
    ASSERT_EQ(r.errors.size(), 1u) << name;
    EXPECT_EQ(r.errors[0].code, code);
    EXPECT_EQ(r.errors[0].path, p.string());
    // Compared with what the loader itself says about the same path, so the wording is not fixed
    // here.
    EXPECT_EQ(r.errors[0].message, read_package(p).error().message);
    EXPECT_EQ(r.file, p.string());
    EXPECT_FALSE(r.ok);
    // The pack format is reported even though nothing could be read, while the documents and the
    // list of packs stay empty.
    EXPECT_EQ(r.format, "plexa-pack/v1");
    EXPECT_TRUE(r.warnings.empty() && !r.manifest && !r.content && !r.collection && r.packs.empty());
  }
}

// Script elements, foreignObject and javascript or external links are found in any letter case. An
// event attribute needs "on" at the start of the text, after white space or after an opening angle
// bracket, then a letter, and an equals sign that may have white space before it. So on1= and
// on-x= do not count, nor does data-onload=, where "on" follows a hyphen.
TEST(SvgRule, Table) {
  struct Case {
    const char* svg;
    bool unsafe;
  } cases[] = {
      {"<svg><rect width='1'/></svg>", false},
      {"<svg><SCRIPT>x</SCRIPT></svg>", true},
      {"<svg><foreignObject/></svg>", true},
      {"<svg><a href=\"JavaScript:x\"/></svg>", true},
      {"<svg><image href=\"https://x/a.png\"/></svg>", true},
      {"<svg><image href='//x/a.png'/></svg>", true},
      {"<svg><use href=\"#a\"/></svg>", false},
      {"<svg><use href = \"http://x\"/></svg>", false},  // "href=" must be followed by the quote
      {"<svg onload=\"x\">", true},
      {"<svg><rect\tONCLICK  =1/>", true},
      {"<svg><rect\nonmouse-over\r\n= 1/>", true},
      {"<svg><rect on-x=1/>", false},
      {"<svg><rect data-onload=\"x\"/></svg>", false},
      {"<svg><text>on=1 and one two=3</text></svg>", false},  // ">on" does not start an attribute
      {"<svg><text>one\f=3</text></svg>", false},
      {"<svg><text>only on</text></svg>", false},
      {"onerror=1", true},
      {"<svg><onfoo=1/>", true},
      {"<svg><rect on1=\"x\"/>", false},
      {"<svg><rect once/>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(svg_is_unsafe(c.svg), c.unsafe) << c.svg;
}

TEST(ResourceRefs, CollectsPathsAndMarkdownImages) {
  std::set<std::string> refs;
  // A text that is nothing but a path counts as a reference after trimming, and images/ is
  // completed to resources/images/.
  collect_resource_refs(refs, "  images/a.svg\n");
  collect_resource_refs(refs, "resources/images/b.png");
  // An image that points to an external address is left out, since only package resources are
  // collected.
  collect_resource_refs(refs, "见 ![图](images/f1.svg) 和 ![](resources/images/f2.png) 与 ![x](https://e/x.png)");
  // Neither part is an image: the first has a space between the brackets, the second has no
  // closing parenthesis.
  collect_resource_refs(refs, "![a] (images/not.svg) ![b](images/unclosed.svg");
  // The first closing bracket belongs to the inner image, so in.svg is taken. What follows it no
  // longer has an opening marker, and outer.svg is not collected.
  collect_resource_refs(refs, "![![inner](images/in.svg)](images/outer.svg)");
  // A path inside running text is not a reference; it would have to be the whole text or the
  // target of an image.
  collect_resource_refs(refs, "text mentioning images/c.svg in the middle");
  EXPECT_EQ(refs, (std::set<std::string>{"resources/images/a.svg", "resources/images/b.png",
                                         "resources/images/f1.svg", "resources/images/f2.png",
                                         "resources/images/in.svg"}));
}

TEST(ResourceRefs, ManyImageMarkersStayLinear) {
  // Every "![" shares the one "]" at the end; the scan must not restart from each marker.
  std::string text;
  // Makes 400000 characters. Starting over from each marker would read about 200000 characters
  // 200000 times, some 40 billion steps, and the test would show it by hardly finishing.
  for (int i = 0; i < 200000; ++i) text += "![";
  text += "](images/x.png)";
  std::set<std::string> refs;
  collect_resource_refs(refs, text);
  EXPECT_EQ(refs, std::set<std::string>{"resources/images/x.png"});
}

TEST(VerifyReportForms, JsonAndHumanLines) {
  // Spoils the package twice, for one error with an inner code and one warning, so that both lists
  // and the optional innerCode appear in the two forms.
  Editable e;
  e.erase(e.manifest, "author");
  json_set(e.question(0, 0, 1), "id", "q1");
  e.reseal();
  VerifyReport r = verify_package(e.build(), {"", true});
  JsonValue j = report_to_json(r);
  std::vector<std::string> keys;
  for (const JsonMember& m : j.as_object()) keys.emplace_back(m.key);
  // The key order is part of the format. A report on a single pack has manifest and content; packs
  // and collection are left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "format", "file", "errors", "warnings", "manifest", "content"}));
  // Both sides go through the same printer, so the spacing of the literal does not matter.
  EXPECT_EQ(json_to_string_pretty(*json_get(j, "errors")),
            json_to_string_pretty(parse(R"([{"code": "E123", "path": "content/library.json",
                                             "message": "题目 id 重复：q1", "innerCode": "E050"}])")));
  EXPECT_EQ(json_to_string(*json_get(j, "warnings")),
            R"([{"code":"W101","message":"建议补充 author","path":"manifest.json"}])");
  EXPECT_EQ(*json_get(j, "ok"), JsonValue(false));
  // The parsed content is kept and written out although one of its questions is wrong; only
  // content that cannot be parsed is dropped.
  EXPECT_EQ(*json_get(j, "content"), *r.content);

  const std::string file = r.file;
  // Errors come before warnings, followed by slug, version and title and then the number of
  // chapters, sections and questions. The flag only adds the word strict to the heading here, as
  // the report has been computed already.
  EXPECT_EQ(report_to_text(r, true), "FAIL 校验（strict）：" + file + "\n"
                                     "  E E123 content/library.json — 题目 id 重复：q1\n"
                                     "  W W101 manifest.json — 建议补充 author\n"
                                     "  demo v1.0.0 · 线性代数入门\n"
                                     "  2 章 / 3 节 / 6 题\n");

  // Filled in by hand without running the verifier. The two packs are empty objects, so the text
  // can depend only on how many there are.
  VerifyReport collection;
  collection.file = "c.zip";
  collection.ok = true;
  collection.format = "plexa-collection/v1";
  collection.packs = {JsonValue::object(), JsonValue::object()};
  collection.collection = JsonValue::object();
  keys.clear();
  // Kept in a variable so that the document outlives the loop over its members.
  const JsonValue cj = report_to_json(collection);
  for (const JsonMember& m : cj.as_object()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "format", "file", "errors", "warnings", "packs", "collection"}));
  EXPECT_EQ(report_to_text(collection, false), "OK 校验：c.zip\n  合集包含 2 个学习库\n");
}

}  // namespace
}  // namespace la
