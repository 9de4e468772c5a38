#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/hash.h"
#include "base/json.h"
#include "library/library_counts.h"
#include "package/pack.h"
#include "support/package_fixture.h"
#include "support/process.h"
#include "package/verify.h"
#include "archive/zip.h"

namespace la {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::slurp;
using test::spit;

JsonValue parse(std::string_view text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : JsonValue();
}

std::vector<std::string> keys_of(const JsonValue& obj) {
  std::vector<std::string> keys;
  for (const JsonMember& m : obj.as_object()) keys.emplace_back(m.key);
  return keys;
}

// ---- library counts and fingerprint --------------------------------------------------------

TEST(LibraryCounts, CountsEveryLevelAndKeepsMemberOrder) {
  JsonValue lib = parse(R"({
    "chapters": [
      {"sections": [{"questions": [{"type": "single"}, {"type": "case"}, {"type": "other"}, {}]},
                    {"questions": "not an array"}]},
      {"sections": {"not": "an array"}},
      "not an object"
    ],
    "knowledge": {"plates": [
      {"points": [1, 2, 3], "exam": [1], "diagram": "images/a.svg"},
      {"points": "x", "diagram": null},
      {"exam": [1, 2]}
    ]}
  })");
  JsonValue counts = library_counts(lib, 7);
  EXPECT_EQ(json_to_string_pretty(counts), json_to_string_pretty(parse(R"({
    "chapters": 3, "sections": 2, "questions": 4,
    "byType": {"single": 1, "multiple": 0, "judge": 0, "case": 1, "qa": 0, "essay": 0},
    "knowledge": {"plates": 3, "points": 3, "exam": 3, "diagrams": 1},
    "resources": 7})")));
}

TEST(LibraryCounts, KnowledgeIsNullWithoutAPlatesArray) {
  for (const char* doc : {R"({})", R"({"knowledge": null})", R"({"knowledge": {}})",
                          R"({"knowledge": {"plates": {}}})", R"([1, 2])"}) {
    JsonValue counts = library_counts(parse(doc), 0);
    ASSERT_NE(json_get(counts, "knowledge"), nullptr) << doc;
    EXPECT_TRUE(json_get(counts, "knowledge")->is_null()) << doc;
    EXPECT_EQ(json_get(counts, "chapters")->as_number(), 0) << doc;
  }
}

TEST(ContentFingerprint, HashesSortedCompactChaptersAndKnowledge) {
  // Missing chapters read as [], missing knowledge as null, and members are key-sorted.
  EXPECT_EQ(content_fingerprint(parse(R"({"meta": {"title": "x"}})")),
            sha256_hex(R"({"chapters":[],"knowledge":null})"));
  JsonValue lib = parse(R"({"knowledge": {"z": 1, "a": [true, "é"]}, "chapters": [{"name": "c", "id": 2}],
                            "meta": {"ignored": true}})");
  EXPECT_EQ(content_fingerprint(lib),
            sha256_hex(R"({"chapters":[{"id":2,"name":"c"}],"knowledge":{"a":[true,"é"],"z":1}})"));
  // Only chapters and knowledge count.
  JsonValue other = lib;
  json_set(other, "meta", JsonValue("changed"));
  EXPECT_EQ(content_fingerprint(other), content_fingerprint(lib));
}

// The fingerprint is hashed while it is written; it must equal hashing the compact writer's
// text of {chapters, knowledge}, whatever the values hold.
TEST(ContentFingerprint, EqualsHashingTheCompactText) {
  std::string big(200000, 'x');
  big[70000] = '"';
  big[140000] = '\n';
  JsonValue chapters = parse(R"([{"b": 1, "a": [], "b": 0, "é": {}, "Z": "\u0001\"\\\n/", "z": -0.0},
                                 1.5, 1e300, 123456789012, true, null, [[{"y": 2, "x": {"d": 1, "c": [3]}}]]])");
  chapters.push(JsonValue(big));
  JsonValue knowledge = parse(R"({"plates": [{"points": ["甲", "乙"], "diagram": "resources/images/a.svg"}], "a": 0.1})");
  for (bool with_knowledge : {false, true}) {
    JsonValue lib = JsonValue::object();
    json_set(lib, "meta", "m");
    if (with_knowledge) json_set(lib, "knowledge", knowledge);
    json_set(lib, "chapters", chapters);
    JsonValue sealed = JsonValue::object();
    json_set(sealed, "knowledge", with_knowledge ? knowledge : JsonValue());
    json_set(sealed, "chapters", chapters);
    EXPECT_EQ(content_fingerprint(lib), sha256_hex(json_to_string(sealed))) << with_knowledge;
  }
}

TEST(ContentFingerprint, AgreesWithAnIndependentImplementation) {
  const fs::path fx = test::package_fixtures();
  JsonValue expected = parse(slurp(fx / "expected.json"));
  JsonValue content = parse(slurp(fx / "demo-1.0.0/content/library.json"));
  EXPECT_EQ(content_fingerprint(content), json_get(expected, "fingerprint")->as_string());
  JsonValue counts = library_counts(content, 3);
  EXPECT_EQ(json_to_string(counts), json_to_string(*json_get(expected, "counts")));
  EXPECT_EQ(keys_of(counts), (std::vector<std::string>{"chapters", "sections", "questions", "byType",
                                                       "knowledge", "resources"}));
}

// ---- format helpers -------------------------------------------------------------------------

TEST(PackHelpers, MimeForPath) {
  const std::pair<const char*, const char*> known[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"bmp", "image/bmp"}};
  for (auto [ext, mime] : known) EXPECT_EQ(mime_for_path(ext), std::optional<std::string_view>(mime)) << ext;
  for (const char* ext : {"PNG", "Svg", "txt", "", ".png", "tiff"}) EXPECT_FALSE(mime_for_path(ext)) << ext;
}

TEST(PackHelpers, RebaseImageRefsOnlyRewritesLeadingImagesPrefix) {
  JsonValue doc = parse(R"({"images/key": ["images/a.svg", "see images/a.svg", "resources/images/b.png",
                             {"figure": "images/q/c.png", "n": 1.5, "b": false, "z": null}]})");
  EXPECT_EQ(json_to_string_pretty(rebase_image_refs(doc)),
            json_to_string_pretty(parse(R"({"images/key": ["resources/images/a.svg", "see images/a.svg",
                             "resources/images/b.png", {"figure": "resources/images/q/c.png", "n": 1.5,
                             "b": false, "z": null}]})")));
  EXPECT_EQ(rebase_image_path("images/a/images/b.png"), "resources/images/a/images/b.png");
  EXPECT_EQ(rebase_image_path("no figure"), "no figure");
}

TEST(PackHelpers, CountsSummaryTruncatesAndDefaultsToZero) {
  EXPECT_EQ(counts_summary(parse(R"({"chapters": 3, "sections": 12.9})")), "3 章 / 12 节 / 0 题");
  EXPECT_EQ(counts_summary(parse(R"({"chapters": "3", "sections": -0.5, "questions": 1e3})")),
            "0 章 / 0 节 / 1000 题");
  EXPECT_EQ(counts_summary(JsonValue()), "0 章 / 0 节 / 0 题");
}

TEST(PackHelpers, ZipRootsKeepEntryOrderAndSkipEmptyComponents) {
  std::vector<ZipEntry> entries{{"pkg/a", ""}, {"/x", ""}, {"b", ""}, {"pkg/c/d", ""}, {"a/", ""}};
  EXPECT_EQ(zip_roots(entries), (std::vector<std::string>{"pkg", "b", "pkg", "a"}));
  EXPECT_EQ(distinct_zip_roots(entries), (std::vector<std::string>{"a", "b", "pkg"}));
}

TEST(PackHelpers, SlugAndVersionRules) {
  for (const char* s : {"ab", "0-a", "linear-algebra", "a23456789012345678901234567890123456789012345678901234567890123"})
    EXPECT_TRUE(valid_slug(s)) << s;
  for (const char* s : {"a", "-ab", "Ab", "a_b", "../x", "a/b", "", "a234567890123456789012345678901234567890123456789012345678901234"})
    EXPECT_FALSE(valid_slug(s)) << s;
  for (const char* v : {"1.0.0", "10.20.30", "0.0.0"}) EXPECT_TRUE(valid_version(v)) << v;
  for (const char* v : {"1.0", "1.0.0.1", "1..0", "1.0.x", "", "1.0.0/../..", "1.0.-1", ".1.0"})
    EXPECT_FALSE(valid_version(v)) << v;
}

// ---- read_package ---------------------------------------------------------------------------

std::string zip_of(const std::vector<ZipEntry>& entries) {
  auto z = write_zip(entries);
  EXPECT_TRUE(z.ok());
  return z.ok() ? *z : std::string();
}

// The files as texts, so that a mismatch shows their contents.
std::map<std::string, std::string> texts(const LoadedPackage& pkg) {
  std::map<std::string, std::string> out;
  for (const auto& [path, file] : pkg.files) out.emplace(path, file.view());
  return out;
}

TEST(ReadPackage, FolderAndEveryZipFormLoadTheSameFiles) {
  const fs::path fx = test::package_fixtures();
  auto folder = read_package(fx / "demo-1.0.0");
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(folder->root_name, "demo-1.0.0");
  EXPECT_FALSE(folder->is_zip);
  EXPECT_FALSE(folder->single_root);
  EXPECT_TRUE(folder->top_level.empty());
  EXPECT_EQ(folder->files.size(), 6u);
  EXPECT_EQ(folder->files.at("resources/images/q-01-01-03.png").view(),
            slurp(fx / "demo-1.0.0/resources/images/q-01-01-03.png"));
  for (const char* zip : {"demo-1.0.0-stored.zip", "demo-1.0.0-deflated.zip", "demo-1.0.0-infozip.zip"}) {
    auto z = read_package(fx / zip);
    ASSERT_TRUE(z.ok()) << zip << ": " << z.error().message;
    EXPECT_EQ(z->root_name, "demo-1.0.0") << zip;
    EXPECT_TRUE(z->is_zip && z->single_root) << zip;
    EXPECT_EQ(z->top_level, std::vector<std::string>{"demo-1.0.0"}) << zip;
    EXPECT_EQ(texts(*z), texts(*folder)) << zip;
    EXPECT_EQ(z->source_path, (fx / zip).string());
  }
}

TEST(ReadPackage, ZipKeysAndRoots) {
  ScratchDir dir("read-zip");
  spit(dir.path() / "rooted.bin", zip_of({{"pkg-1.0.0/manifest.json", "m"},
                                          {"pkg-1.0.0/content/library.json", "c"},
                                          {"pkg-1.0.0/content/library.json", "later"}}));
  auto rooted = read_package(dir.path() / "rooted.bin");  // any extension is read as a ZIP
  ASSERT_TRUE(rooted.ok());
  EXPECT_EQ(rooted->root_name, "pkg-1.0.0");
  EXPECT_TRUE(rooted->single_root);
  EXPECT_EQ(texts(*rooted), (std::map<std::string, std::string>{{"content/library.json", "later"},
                                                                {"manifest.json", "m"}}));

  spit(dir.path() / "flat.zip", zip_of({{"manifest.json", "m"}, {"content/library.json", "c"}}));
  auto flat = read_package(dir.path() / "flat.zip");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->top_level, (std::vector<std::string>{"content", "manifest.json"}));
  EXPECT_EQ(flat->root_name, "");
  EXPECT_FALSE(flat->single_root);
  EXPECT_EQ(flat->files.count("manifest.json") + flat->files.count("content/library.json"), 2u);

  // One root, but a file named like it sits beside the folder: not a single-root package.
  spit(dir.path() / "mixed.zip", zip_of({{"pkg", "file"}, {"pkg/manifest.json", "m"}}));
  auto mixed = read_package(dir.path() / "mixed.zip");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->root_name, "pkg");
  EXPECT_FALSE(mixed->single_root);
  EXPECT_EQ(texts(*mixed), (std::map<std::string, std::string>{{"manifest.json", "m"}, {"pkg", "file"}}));
}

// Files are views into buffers shared with the package: every copy of a file keeps its
// buffer, so the bytes stay right after the package is moved and after it is gone. Short
// files matter most, since a short text lives inside its string object and a view of it
// would not survive a move; deflated entries are inflated into buffers of their own.
TEST(ReadPackage, FilesOutliveTheirPackageInEveryForm) {
  ScratchDir dir("lifetime");
  const std::map<std::string, std::string> expected = {
      {"manifest.json", "m"},
      {"content/library.json", std::string(5000, 'c')},
      {"resources/images/a.svg", "s"},
      {"source/library.md", std::string(5000, 'd') + "md"}};
  for (const auto& [path, bytes] : expected) spit(dir.path() / "pkg" / path, bytes);
  // Stored and deflated entries in turn, each kind with a short and a long file.
  const char* script = R"(
import os, sys, zipfile
root = sys.argv[1]
names = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    for i, name in enumerate(names):
        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        z.write(os.path.join(root, name), 'pkg/' + name, compress_type=method)
)";
  auto made = test::run_process({"python3", "-c", script, (dir.path() / "pkg").string(), (dir.path() / "pkg.zip").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  auto views = read_zip_views(slurp(dir.path() / "pkg.zip"));
  ASSERT_TRUE(views.ok());
  ASSERT_EQ(views->size(), 4u);
  EXPECT_TRUE(!(*views)[0].deflated && (*views)[1].deflated && !(*views)[2].deflated && (*views)[3].deflated);

  for (const fs::path& form : {dir.path() / "pkg", dir.path() / "pkg.zip"}) {
    std::map<std::string, PackageFile> kept;
    LoadedPackage moved;
    {
      auto loaded = read_package(form);
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      kept = loaded->files;
      moved = std::move(*loaded);
    }
    EXPECT_EQ(texts(moved), expected) << form;
    moved = LoadedPackage();
    for (const auto& [path, bytes] : expected) EXPECT_EQ(kept.at(path).view(), bytes) << form << " " << path;
  }
}

TEST(ReadPackage, Failures) {
  ScratchDir dir("read-fail");
  auto missing = read_package(dir.path() / "nope.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "LA004");
  EXPECT_EQ(missing.error().message, "学习库包不存在：" + (dir.path() / "nope.zip").string());

  spit(dir.path() / "junk.zip", "not a zip at all, just some text");
  auto junk = read_package(dir.path() / "junk.zip");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().code, "LA010");
  EXPECT_EQ(junk.error().message, "无法读取 ZIP：" + read_zip("not a zip at all, just some text").error());

  // A FIFO is neither a folder nor a file to read: refused at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto fifo = read_package(dir.path() / "fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().code, "LA013");
  EXPECT_TRUE(fifo.error().message.starts_with("读取包失败 " + (dir.path() / "fifo").string() + "："))
      << fifo.error().message;
}

TEST(ReadPackage, FolderRootNameFromThePathAsGiven) {
  ScratchDir dir("root-name");
  spit(dir.path() / "a/pkg-1.0.0/manifest.json", "{}");
  spit(dir.path() / "a/pkg-1.0.0/content/library.json", "{}");
  EXPECT_EQ(read_package(dir.path() / "a/pkg-1.0.0")->root_name, "pkg-1.0.0");
  EXPECT_EQ(read_package(dir.path() / "a/pkg-1.0.0/")->root_name, "pkg-1.0.0");
  // "." and ".." stand for a folder whose own name is read.
  auto dot = read_package(dir.path() / "a/pkg-1.0.0/.");
  EXPECT_EQ(dot->root_name, "pkg-1.0.0");
  EXPECT_EQ(dot->files.count("manifest.json"), 1u);
  auto up = read_package(dir.path() / "a/pkg-1.0.0/..");
  EXPECT_EQ(up->root_name, "a");
  EXPECT_EQ(up->files.count("pkg-1.0.0/manifest.json"), 1u);
  EXPECT_EQ(read_package(dir.path() / "a/pkg-1.0.0/content/..")->root_name, "pkg-1.0.0");
}

TEST(ReadPackage, FolderNeverFollowsLinksOrReadsSpecialFiles) {
  ScratchDir dir("links");
  const fs::path pkg = dir.path() / "pkg";
  spit(pkg / "manifest.json", "{}");
  spit(pkg / "resources/images/a.png", "png");
  spit(dir.path() / "outside/secret.png", "secret");
  fs::create_symlink(dir.path() / "outside/secret.png", pkg / "resources/images/link.png");
  fs::create_directory_symlink(dir.path() / "outside", pkg / "resources/linked-dir");
  fs::create_directory_symlink(pkg, pkg / "loop");
  fs::create_symlink(dir.path() / "gone", pkg / "dangling");
  ASSERT_EQ(::mkfifo((pkg / "fifo").c_str(), 0600), 0);
  auto loaded = read_package(pkg);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(texts(*loaded), (std::map<std::string, std::string>{{"manifest.json", "{}"},
                                                                {"resources/images/a.png", "png"}}));
}

// More files than there are hashing lanes, of sizes around the read block, so lanes finish
// out of step and take new files: every file keeps its size and the digest of its bytes, and
// only the texts verification reads keep their bytes.
TEST(ReadPackage, DigestsKeepEveryDigestAndOnlyTheCheckedTexts) {
  ScratchDir dir("digests");
  const fs::path pkg = dir.path() / "pkg";
  const std::vector<std::pair<std::string, std::size_t>> files{
      {"manifest.json", 300},        {"content/library.json", 200000},  {"source/library.md", 0},
      {"resources/images/a.svg", 5}, {"resources/images/b.SVG", 70000}, {"resources/images/svg", 9},
      {"resources/images/c.png", 1}, {"resources/images/d.png", 65535}, {"resources/images/e.png", 65536},
      {"resources/images/f.png", 65537}, {"resources/images/g.png", 300001}, {"resources/images/h.png", 131072},
      {"resources/images/i.png", 64}, {"resources/images/j.png", 1000000}};
  for (std::size_t n = 0; n < files.size(); ++n) {
    std::string bytes(files[n].second, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + n * 17) >> 3);
    spit(pkg / files[n].first, bytes);
  }
  fs::create_symlink(pkg / "manifest.json", pkg / "resources/images/link.svg");
  auto whole = read_package(pkg);
  auto digests = read_package(pkg, PackageRead::digests);
  ASSERT_TRUE(whole.ok() && digests.ok());
  ASSERT_EQ(whole->files.size(), files.size());
  ASSERT_EQ(digests->files.size(), files.size());
  for (const auto& [path, file] : whole->files) {
    ASSERT_TRUE(digests->files.count(path)) << path;
    const PackageFile& d = digests->files.at(path);
    const bool kept = path == "manifest.json" || path == "content/library.json" || path.ends_with(".svg") ||
                      path.ends_with(".SVG");
    EXPECT_EQ(d.size(), file.size()) << path;
    EXPECT_EQ(d.sha256_hex(), sha256_hex(file.view())) << path;
    EXPECT_EQ(d.has_bytes(), kept || file.size() == 0) << path;
    if (kept) {
      EXPECT_EQ(d.view(), file.view()) << path;
    }
    EXPECT_TRUE(d == file) << path;
  }
}

// ---- write_package --------------------------------------------------------------------------

PackageMeta demo_meta() {
  PackageMeta m;
  m.slug = "demo";
  m.version = "1.0.0";
  m.title = "演示库";
  m.subject = "数学";
  m.category = "大学";
  m.rights = "original";
  m.license = "CC-BY-4.0";
  m.updated = "2024-03-01";
  m.language = "zh-CN";
  m.min_app_version = "1.0.0";
  m.author = "作者";
  m.tags = {"数学", "练习"};
  m.description = "说明";
  m.generator = "mirevol-agent/mock";
  m.generator_version = "1.0.0";
  return m;
}

// A library as the render stage leaves it: figure references still under "images/".
JsonValue demo_library(std::string_view stem = "1+1=?") {
  std::string quoted;
  json_write_string(quoted, stem);
  return parse(R"J({
    "schema": "plexa/v1",
    "meta": {"slug": "demo", "title": "演示库", "subject": "数学", "category": "大学", "rights": "original",
             "license": "CC-BY-4.0", "version": "1.0.0", "updated": "2024-03-01", "language": "zh-CN"},
    "chapters": [{"name": "一", "sections": [{"name": "1.1", "questions": [
      {"id": "q1", "type": "single", "stem": )J" + quoted + R"J(, "options": ["2", "3"], "answer": ["A"],
       "analysis": "![](images/q-01-01-01.svg)", "figure": "images/sub/q-01-01-01.png"}]}]}],
    "knowledge": {"plates": [{"id": "p1", "name": "板块", "points": ["a"], "exam": [],
                              "diagram": "images/plate-01.svg"}]}
  })J");
}

const char* kSafeSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\" height=\"1\"/></svg>\n";

// The figure folder the render stage would leave: the three referenced figures plus files
// the writer must leave out.
void make_figures(const fs::path& dir) {
  spit(dir / "plate-01.svg", kSafeSvg);
  spit(dir / "q-01-01-01.svg", kSafeSvg);
  spit(dir / "sub/q-01-01-01.png", "\x89PNG fake");
  spit(dir / "notes.txt", "not a figure");
  spit(dir / "README", "no extension");
  spit(dir / "trailing.", "empty extension");
}

struct Written {
  ScratchDir out{"write-out"};
  ScratchDir figures{"write-figures"};
};

TEST(WritePackage, WritesTheLayoutManifestAndZip) {
  Written w;
  make_figures(w.figures.path());
  PackageMeta meta = demo_meta();
  meta.exam = "期末";
  meta.year = "2024";
  const std::string markdown = "# 演示库\n\n![](images/plate-01.svg)\n";
  auto r = write_package(w.out.path() / "nested/out", meta, demo_library(), markdown, w.figures.path(), false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const fs::path root = w.out.path() / "nested/out/demo-1.0.0";
  EXPECT_EQ(r->root, root);
  EXPECT_EQ(r->zip, w.out.path() / "nested/out/demo-1.0.0.zip");
  EXPECT_EQ(r->resources, 3u);
  EXPECT_EQ(json_to_string(r->counts),
            R"({"byType":{"case":0,"essay":0,"judge":0,"multiple":0,"qa":0,"single":1},"chapters":1,)"
            R"("knowledge":{"diagrams":1,"exam":0,"plates":1,"points":1},"questions":1,"resources":3,"sections":1})");

  auto folder = read_package(root);
  ASSERT_TRUE(folder.ok());
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : folder->files) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"content/library.json", "manifest.json",
                                             "resources/images/plate-01.svg", "resources/images/q-01-01-01.svg",
                                             "resources/images/sub/q-01-01-01.png", "source/library.md"}));
  EXPECT_EQ(folder->files.at("source/library.md").view(), markdown);  // the Markdown keeps its links
  const std::string content_text(folder->files.at("content/library.json").view());
  JsonValue content = parse(content_text);
  EXPECT_EQ(content_text, json_to_string_pretty(rebase_image_refs(demo_library())) + "\n");
  EXPECT_EQ(json_get(*json_get(content, "knowledge"), "plates")->as_array()[0].as_object().back().value,
            JsonValue("resources/images/plate-01.svg"));

  const std::string manifest_text(folder->files.at("manifest.json").view());
  JsonValue manifest = parse(manifest_text);
  EXPECT_EQ(manifest_text, json_to_string_pretty(manifest) + "\n");
  EXPECT_EQ(keys_of(manifest),
            (std::vector<std::string>{"format", "slug", "version", "title", "subject", "category", "rights",
                                      "license", "updated", "language", "schema", "compatibility", "counts",
                                      "content", "resources", "provenance", "exam", "year", "author", "tags",
                                      "description"}));
  EXPECT_EQ(json_to_string(*json_get(manifest, "compatibility")), R"({"minAppVersion":"1.0.0"})");
  EXPECT_EQ(*json_get(manifest, "year"), JsonValue(2024));
  const JsonValue& c = *json_get(manifest, "content");
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"path", "bytes", "sha256", "fingerprint"}));
  EXPECT_EQ(*json_get(c, "bytes"), JsonValue(content_text.size()));
  EXPECT_EQ(*json_get(c, "sha256"), JsonValue(sha256_hex(content_text)));
  EXPECT_EQ(*json_get(c, "fingerprint"), JsonValue(content_fingerprint(content)));
  const JsonValue& png = json_get(manifest, "resources")->as_array()[2];
  EXPECT_EQ(json_to_string_pretty(png), json_to_string_pretty(parse(
      R"({"path": "resources/images/sub/q-01-01-01.png", "bytes": 9, "sha256": ")" +
      sha256_hex("\x89PNG fake") + R"(", "mime": "image/png"})")));
  const JsonValue& prov = *json_get(manifest, "provenance");
  EXPECT_EQ(keys_of(prov), (std::vector<std::string>{"type", "generator", "generatorVersion", "createdAt"}));
  EXPECT_EQ(json_get(prov, "createdAt")->as_string().size(), 20u);

  // The ZIP: manifest, content, resources in manifest order, Markdown; bytes as in the folder.
  auto entries = read_zip(slurp(r->zip));
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const ZipEntry& e : *entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.data, folder->files.at(e.name.substr(std::string("demo-1.0.0/").size())).view()) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"demo-1.0.0/manifest.json", "demo-1.0.0/content/library.json",
                                             "demo-1.0.0/resources/images/plate-01.svg",
                                             "demo-1.0.0/resources/images/q-01-01-01.svg",
                                             "demo-1.0.0/resources/images/sub/q-01-01-01.png",
                                             "demo-1.0.0/source/library.md"}));
  auto zipped = read_package(r->zip);
  ASSERT_TRUE(zipped.ok());
  EXPECT_EQ(texts(*zipped), texts(*folder));

  // What the writer derives from the files it writes verifies strictly, in both forms.
  for (const fs::path& p : {root, r->zip}) {
    VerifyReport report = verify_package_path(p, {"", true});
    EXPECT_TRUE(report.ok) << p << "\n" << report_to_text(report, true);
  }
}

TEST(WritePackage, OptionalMembersAndYear) {
  struct Case {
    const char* year;
    std::optional<double> written;
  } cases[] = {{"", std::nullopt},      {"2024", 2024},        {"-12.5e1", -125}, {".5", 0.5},
               {"5.", 5},               {" 2024", std::nullopt}, {"2024 ", std::nullopt},
               {"0x10", std::nullopt},  {"inf", std::nullopt},  {"1e", std::nullopt},
               {"二〇二四", std::nullopt}, {"1e999", std::nullopt}};
  for (const Case& c : cases) {
    Written w;
    PackageMeta meta = demo_meta();
    meta.year = c.year;
    meta.author.clear();
    meta.tags.clear();
    meta.description.clear();
    auto r = write_package(w.out.path(), meta, demo_library(), "", w.figures.path() / "missing", false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    JsonValue manifest = parse(slurp(r->root / "manifest.json"));
    const JsonValue* year = json_get(manifest, "year");
    if (c.written) {
      ASSERT_NE(year, nullptr) << c.year;
      EXPECT_EQ(year->as_number(), *c.written) << c.year;
    } else {
      EXPECT_EQ(year, nullptr) << c.year;
    }
    for (const char* key : {"exam", "author", "tags", "description"}) EXPECT_EQ(json_get(manifest, key), nullptr);
  }
}

TEST(WritePackage, WithoutFiguresHasAnEmptyImagesFolderAndThreeZipEntries) {
  Written w;
  auto r = write_package(w.out.path(), demo_meta(), demo_library(), "md", w.figures.path(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(fs::is_directory(r->root / "resources/images"));
  EXPECT_TRUE(fs::is_empty(r->root / "resources/images"));
  EXPECT_EQ(r->resources, 0u);
  EXPECT_EQ(*json_get(parse(slurp(r->root / "manifest.json")), "resources"), JsonValue::array());
  EXPECT_EQ(read_zip(slurp(r->zip))->size(), 3u);
}

TEST(WritePackage, TakesUpperCaseExtensionsAndSkipsLinksOutOfTheFigureFolder) {
  Written w;
  ScratchDir elsewhere("elsewhere");
  spit(w.figures.path() / "diagram.PNG", "png");
  spit(elsewhere.path() / "secret.png", "secret");
  fs::create_symlink(elsewhere.path() / "secret.png", w.figures.path() / "stolen.png");
  fs::create_directory_symlink(elsewhere.path(), w.figures.path() / "linked");
  spit(w.figures.path() / "inner/real.svg", kSafeSvg);
  fs::create_symlink(w.figures.path() / "inner/real.svg", w.figures.path() / "alias.svg");
  auto r = write_package(w.out.path(), demo_meta(), demo_library(), "", w.figures.path(), false);
  ASSERT_TRUE(r.ok());
  JsonValue manifest = parse(slurp(r->root / "manifest.json"));
  std::vector<std::string> listed;
  for (const JsonValue& e : json_get(manifest, "resources")->as_array())
    listed.push_back(std::string(json_get(e, "path")->as_string()) + " " + std::string(json_get(e, "mime")->as_string()));
  EXPECT_EQ(listed, (std::vector<std::string>{"resources/images/alias.svg image/svg+xml",
                                              "resources/images/diagram.PNG image/png",
                                              "resources/images/inner/real.svg image/svg+xml"}));
}

TEST(WritePackage, SameContentRebuildsChangedContentNeedsForce) {
  Written w;
  make_figures(w.figures.path());
  auto first = write_package(w.out.path(), demo_meta(), demo_library(), "v1", w.figures.path(), false);
  ASSERT_TRUE(first.ok());
  spit(first->root / "stray.txt", "left from before");

  // Same fingerprint: rebuilt as a whole, so the stray file is gone.
  auto again = write_package(w.out.path(), demo_meta(), demo_library(), "v2", w.figures.path(), false);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(fs::exists(first->root / "stray.txt"));
  EXPECT_EQ(slurp(again->root / "source/library.md"), "v2");

  const std::string manifest_before = slurp(first->root / "manifest.json");
  const std::string zip_before = slurp(first->zip);
  auto changed = write_package(w.out.path(), demo_meta(), demo_library("2+2=?"), "v3", w.figures.path(), false);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, "LA015");
  EXPECT_EQ(changed.error().message, "已存在同 slug+version 但内容不同的学习库：demo-1.0.0");
  EXPECT_EQ(changed.error().hint, "提升 --version（如 1.0.1）或加 --force 覆盖");
  EXPECT_EQ(slurp(first->root / "manifest.json"), manifest_before);
  EXPECT_EQ(slurp(first->zip), zip_before);
  EXPECT_EQ(slurp(first->root / "source/library.md"), "v2");

  auto forced = write_package(w.out.path(), demo_meta(), demo_library("2+2=?"), "v3", w.figures.path(), true);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(json_get(*json_get(parse(slurp(forced->root / "manifest.json")), "content"), "fingerprint")->as_string(),
            content_fingerprint(rebase_image_refs(demo_library("2+2=?"))));
  EXPECT_EQ(texts(*read_package(forced->zip)), texts(*read_package(forced->root)));

  // An old manifest without a readable fingerprint does not block a rebuild.
  spit(forced->root / "manifest.json", "{not json");
  EXPECT_TRUE(write_package(w.out.path(), demo_meta(), demo_library("3+3=?"), "", w.figures.path(), false).ok());
}

TEST(WritePackage, RemovesALeftoverTemporaryFolderAndLeavesNoneBehind) {
  Written w;
  const fs::path tmp = w.out.path() / (".demo-1.0.0.tmp-" + std::to_string(::getpid()));
  spit(tmp / "content/leftover.json", "old");
  spit(tmp / "junk/file", "old");
  auto r = write_package(w.out.path(), demo_meta(), demo_library(), "", w.figures.path(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(fs::exists(r->root / "content/leftover.json"));
  EXPECT_FALSE(fs::exists(r->root / "junk"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(w.out.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"demo-1.0.0", "demo-1.0.0.zip"}));
}

TEST(WritePackage, RefusesSlugsAndVersionsThatWouldNameAFolderElsewhere) {
  struct Case {
    const char* slug;
    const char* version;
    const char* message;
  } cases[] = {
      {"../evil", "1.0.0", "学习库 slug 不合法：../evil（必须为 2–63 位小写字母/数字/连字符）"},
      {"a/b", "1.0.0", "学习库 slug 不合法：a/b（必须为 2–63 位小写字母/数字/连字符）"},
      {"", "1.0.0", "学习库 slug 不合法：（必须为 2–63 位小写字母/数字/连字符）"},
      {"demo", "1.0.0/../../x", "学习库版本不合法：1.0.0/../../x（必须为 x.y.z）"},
      {"demo", "..", "学习库版本不合法：..（必须为 x.y.z）"},
  };
  for (const Case& c : cases) {
    Written w;
    PackageMeta meta = demo_meta();
    meta.slug = c.slug;
    meta.version = c.version;
    auto r = write_package(w.out.path() / "out", meta, demo_library(), "", w.figures.path(), true);
    ASSERT_FALSE(r.ok()) << c.slug << " " << c.version;
    EXPECT_EQ(r.error().code, "LA012");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(fs::exists(w.out.path() / "out"));  // refused before anything was created
  }
}

TEST(WritePackage, FileSystemFailuresAreLA013) {
  Written w;
  spit(w.out.path() / "file", "a file where the output folder should be");
  auto r = write_package(w.out.path() / "file", demo_meta(), demo_library(), "", w.figures.path(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA013");
  EXPECT_TRUE(r.error().message.starts_with("创建目录失败 ")) << r.error().message;

  // The ZIP path is taken by a folder: the package folder is written, the ZIP fails.
  fs::create_directories(w.out.path() / "o/demo-1.0.0.zip/x");
  auto z = write_package(w.out.path() / "o", demo_meta(), demo_library(), "", w.figures.path(), false);
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error().code, "LA013");
  EXPECT_TRUE(z.error().message.starts_with("写入文件失败 ")) << z.error().message;
  EXPECT_TRUE(fs::exists(w.out.path() / "o/demo-1.0.0/manifest.json"));
}

}  // namespace
}  // namespace la
