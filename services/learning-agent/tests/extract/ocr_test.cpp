/*
 * Checks the OCR side in three parts: turning recognised boxes into text and confidence notes,
 * choosing and vetting the cache folder, and the life of the image copy that an engine reads. The
 * first part is pure data in and out. The other two steer the code through environment variables
 * set by ScopedEnv and work in scratch folders, with a shell script standing in for the engine, so
 * no real recognition takes place.
 */
#include "extract/ocr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"

namespace la {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// Heights grow upwards here: the box with the larger y (the fourth value) belongs to the earlier
// line of text.
TEST(VisionLines, RowsFromTopToBottomAndLeftToRight) {
  struct Case {
    const char* name;
    std::vector<OcrLine> lines;
    std::string text;
  };
  // The row limit lies between 0.012 and 0.013. In the a, b, c case b is 0.01 below a and joins
  // it; c is only 0.01 below b but 0.02 below a, so it starts a new row. Comparing with the last
  // box added would let a slanting run of boxes merge into one row.
  const std::vector<Case> cases = {
      {"0.012 apart is one row, joined left to right", {{"右", 0.9, 0.6, 0.5}, {"左", 0.9, 0.1, 0.488}}, "左 右"},
      {"0.013 apart is two rows, the higher first", {{"下", 0.9, 0.1, 0.487}, {"上", 0.9, 0.6, 0.5}}, "上\n下"},
      {"a row is measured from its first box, not the last one added",
       {{"a", 0.9, 0.1, 0.5}, {"b", 0.9, 0.2, 0.49}, {"c", 0.9, 0.3, 0.48}},
       "a b\nc"},
      {"equal heights keep left to right", {{"2", 0.9, 0.7, 0.3}, {"1", 0.9, 0.2, 0.3}, {"0", 0.9, 0.4, 0.8}},
       "0\n1 2"},
      {"boxes without text are dropped", {{"", 0.1, 0.1, 0.9}, {"字", 0.9, 0.5, 0.5}}, "字"},
      {"nothing recognised", {}, ""},
  };
  for (const Case& c : cases) {
    OcrText t = vision_lines_to_text(c.lines);
    EXPECT_EQ(t.text, c.text) << c.name;
    // The dropped empty box has confidence 0.1, so this also shows that boxes without text add no
    // confidence note.
    EXPECT_TRUE(t.warnings.empty()) << c.name;
  }
}

TEST(VisionLines, ConfidenceNotes) {
  struct Case {
    const char* name;
    std::vector<OcrLine> lines;
    std::vector<std::string> warnings;
  };
  // The mean is rounded to three places before the comparison: 0.4995 becomes 0.5 and passes,
  // 0.4994 becomes 0.499 and is noted. It is taken over rows, not boxes: in the last case (0.2 +
  // 0.1 + 0.9) / 3 = 0.4, while two rows are weak by themselves. In the case before it the rows
  // are 0.25 and 0.95, whose mean of 0.6 leaves only the note on the weak row.
  const std::vector<Case> cases = {
      {"a mean that rounds up to 0.5 is not low", {{"a", 0.4995, 0, 0.9}}, {}},
      {"a mean below 0.5 after rounding",
       {{"a", 0.4994, 0, 0.9}},
       {"OCR 平均置信度 0.499，建议换更高分辨率原图"}},
      // Rows count once each: the row of 0.95 and 0.25 has confidence 0.25.
      {"a row takes its weakest box",
       {{"a", 0.95, 0.1, 0.9}, {"b", 0.25, 0.5, 0.9}, {"c", 0.95, 0.1, 0.5}},
       {"1 行文字置信度偏低，建议人工复核"}},
      {"both notes, in that order",
       {{"a", 0.2, 0, 0.9}, {"b", 0.1, 0, 0.5}, {"c", 0.9, 0, 0.1}},
       {"OCR 平均置信度 0.4，建议换更高分辨率原图", "2 行文字置信度偏低，建议人工复核"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vision_lines_to_text(c.lines).warnings, c.warnings) << c.name;
}

// An element without text, or one that is not even an object, does not spoil the array. It still
// yields a line, hence the size of 3, and vanishes later when the lines become text.
TEST(VisionLines, HelperOutputIsOneJsonArray) {
  auto lines = parse_vision_lines(
      R"([{"text":"光合作用","confidence":0.9,"x":0.1,"y":0.8,"w":0.3,"h":0.05},{"confidence":1},7])");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].text, "光合作用");
  EXPECT_DOUBLE_EQ((*lines)[0].confidence, 0.9);
  EXPECT_DOUBLE_EQ((*lines)[0].x, 0.1);
  EXPECT_DOUBLE_EQ((*lines)[0].y, 0.8);
  EXPECT_EQ(vision_lines_to_text(std::move(lines).value()).text, "光合作用");

  // Empty output, valid JSON that is not an array, a cut array and a plain error message all end
  // in the same error, so callers have one failure to handle.
  for (const char* output : {"", "{\"text\":\"a\"}", "[{\"text\":", "cannot load image: x"}) {
    auto bad = parse_vision_lines(output);
    ASSERT_FALSE(bad.ok()) << output;
    EXPECT_EQ(bad.error().code, "LA003");
    EXPECT_EQ(bad.error().message, "Vision OCR 输出不是合法 JSON");
  }
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the set-id
// and sticky bits too, so a comparison with 0700 fails if one of them is set. If lstat fails, the
// test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// By default the folder is the user's own (a shared temporary folder may hold another user's
// folder of that name), with a hint that names the way out when it is unusable.
TEST(OcrCacheDir, CreatedPrivateAndDefaultsToTheUsersCacheFolder) {
  test::ScratchDir dir("ocr-cache");
  {
    // Neither "deep" nor "cache" exists yet, so the missing parent has to be made as well. The
    // inner block ends this setting before the default folders are tried below.
    const fs::path wanted = dir.path() / "deep" / "cache";
    ScopedEnv cache("LA_OCR_CACHE_DIR", wanted.c_str());
    auto made = prepare_ocr_cache_dir();
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, wanted);
    EXPECT_EQ(mode_of(wanted), 0700u);
    EXPECT_TRUE(prepare_ocr_cache_dir().ok()) << "a folder from an earlier run is taken again";
  }
  // A value of blanks only counts as not set; otherwise none of the default folders below would be
  // reached.
  ScopedEnv blank("LA_OCR_CACHE_DIR", " \t");
  ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").c_str());
  const fs::path home = dir.path() / "home", xdg = dir.path() / "xdg";
  struct Case {
    const char* name;
    // These pointers reach into the strings of home and xdg above, so both paths must outlive the
    // cases and stay unchanged.
    const char* home;
    const char* xdg;
    fs::path folder;
  };
#ifdef __APPLE__
  const fs::path home_cache = home / "Library" / "Caches" / "mirevol-agent";
#else
  const fs::path home_cache = home / ".cache" / "mirevol-agent";
#endif
  // The order is an absolute XDG_CACHE_HOME, then the home's cache folder, then TMPDIR. Only the
  // last puts the user id into the folder name, since users may share a temporary folder.
  const std::vector<Case> cases = {
      {"XDG_CACHE_HOME", home.c_str(), xdg.c_str(), xdg / "mirevol-agent"},
      {"the home's cache folder", home.c_str(), "", home_cache},
      {"a relative XDG_CACHE_HOME is ignored", home.c_str(), "rel", home_cache},
      {"no home at all", "", "", dir.path() / "tmp" / ("mirevol-agent-" + std::to_string(::geteuid()))},
  };
  fs::create_directories(dir.path() / "tmp");
  for (const Case& c : cases) {
    ScopedEnv h("HOME", c.home), x("XDG_CACHE_HOME", c.xdg);
    auto made = prepare_ocr_cache_dir();
    ASSERT_TRUE(made.ok()) << c.name << ": " << made.error().message;
    EXPECT_EQ(*made, c.folder) << c.name;
    EXPECT_EQ(mode_of(*made), 0700u) << c.name;
  }

  // A folder the learner cannot use is no misspelt path: the hint says where to turn.
  test::spit(dir.path() / "taken", "a file");
  // "taken" is a regular file, so no folder can be made below it. The call must fail here and not
  // move on quietly to the next default.
  ScopedEnv x("XDG_CACHE_HOME", (dir.path() / "taken").c_str());
  auto refused = prepare_ocr_cache_dir();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "LA004");
  EXPECT_EQ(refused.error().hint, "可设置 LA_OCR_CACHE_DIR 为本人所有、他人不可写的目录后重试");
}

// A folder the engines read images from must be this user's own and closed to writes of
// others; a link could lead anywhere.
TEST(OcrCacheDir, UnsafeFoldersAreRefused) {
  test::ScratchDir dir("ocr-unsafe");
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  fs::create_symlink(real, dir.path() / "link");
  test::spit(dir.path() / "file", "x");
  struct Case {
    const char* name;
    std::string folder;
    fs::perms perms;  // applied to the folder when it is one
    std::string reason;
  };
  std::vector<Case> cases = {
      {"symbolic link", "link", fs::perms::owner_all, "是符号链接，不予使用"},
      {"a file", "file", fs::perms::owner_read | fs::perms::owner_write, "不是目录"},
      {"world-writable", "open", fs::perms::all, "其他用户可写（权限 0777）"},
      {"group-writable", "group", fs::perms::owner_all | fs::perms::group_all, "其他用户可写（权限 0770）"},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir.path() / c.folder;
    // symlink_status looks at the entry itself, so the link and the file made above are left alone
    // and only "open" and "group" are created.
    if (!fs::exists(fs::symlink_status(folder))) fs::create_directory(folder);
    // fs::permissions follows links and would change "real" instead, so the link is skipped.
    // Setting the mode after creation also keeps the umask from removing the write bits under
    // test.
    if (!fs::is_symlink(fs::symlink_status(folder))) fs::permissions(folder, c.perms);
    ScopedEnv cache("LA_OCR_CACHE_DIR", folder.c_str());
    auto r = prepare_ocr_cache_dir();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, "LA004") << c.name;
    EXPECT_EQ(r.error().message, "无法创建 OCR 缓存目录 " + folder.string() + "：" + c.reason) << c.name;
  }

  // Readable by others is no danger: the copies themselves are 0600.
  const fs::path readable = dir.path() / "readable";
  fs::create_directory(readable);
  fs::permissions(readable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  ScopedEnv cache("LA_OCR_CACHE_DIR", readable.c_str());
  EXPECT_TRUE(prepare_ocr_cache_dir().ok());
}

TEST(OcrCacheDir, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  test::ScratchDir dir("ocr-owner");
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  // The mode is 0700, which would pass for an own folder, so the owner is the only ground left for
  // the refusal.
  fs::permissions(theirs, fs::perms::owner_all);
  ASSERT_EQ(::chown(theirs.c_str(), 54321, 54321), 0);
  ScopedEnv cache("LA_OCR_CACHE_DIR", theirs.c_str());
  auto r = prepare_ocr_cache_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "无法创建 OCR 缓存目录 " + theirs.string() + "：属于其他用户（uid 54321）");
}

// The image copy is named by its bytes and the process. A link planted there is not written
// through; a stale file of that name is replaced; the copy is gone once the reading is done,
// whatever its outcome.
TEST(OcrImage, CopyIsWrittenFreshNeverThroughALinkAndRemovedAfterUse) {
  test::ScratchDir dir("ocr-copy");
  const fs::path cache = dir.path() / "cache";
  ScopedEnv cache_env("LA_OCR_CACHE_DIR", cache.c_str());
  // PATH names a folder that is not there, so no engine is found and the first two readings stop
  // at a known point.
  ScopedEnv no_engine("PATH", (dir.path() / "no-bin").c_str());
  const std::string image = "\x89PNG\r\n\x1a\n fake pixels";
  // Must match the name ocr_image builds: 12 hex digits of the image's SHA-1, the process id and
  // the extension in lower case, so Scan.PNG gives .png. With another name, the planted link and
  // stale files would not be in the way and the test would prove nothing.
  const fs::path copy = cache / ("ocr-" + sha1_hex(image).substr(0, 12) + "-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(prepare_ocr_cache_dir().ok());

  const fs::path victim = dir.path() / "victim.txt";
  test::spit(victim, "keep me");
  fs::create_symlink(victim, copy);
  auto linked = ocr_image(image, dir.path() / "Scan.PNG", "");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().code, "LA004");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(linked.error().message.rfind("无法写入 OCR 临时文件：", 0), 0u) << linked.error().message;
  EXPECT_EQ(test::slurp(victim), "keep me");
  // The refused link stays in place: what this call did not create it does not remove.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(copy)));

  // Removes the link and not victim.txt, which frees the name for a plain file.
  fs::remove(copy);
  test::spit(copy, "stale bytes of an earlier run");
  auto none = ocr_image(image, dir.path() / "Scan.PNG", "");
  ASSERT_FALSE(none.ok());  // no engine on PATH: the copy is made before the engine is chosen
  EXPECT_EQ(none.error().message, "当前环境没有可用的 OCR 引擎");
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));

  // The engine reads the fresh, private copy.
  const fs::path bin = dir.path() / "bin", seen = dir.path() / "seen";
  test::spit(bin / "tesseract", "#!/bin/sh\ncp \"$1\" '" + seen.string() + "'\nstat -c %a \"$1\" > '" + seen.string() +
                                    ".mode'\necho words\n");
  fs::permissions(bin / "tesseract", fs::perms::owner_all);
  // The script's folder comes first so that it wins over an installed tesseract; the system
  // folders follow because the script needs cp and stat.
  ScopedEnv engine("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  test::spit(copy, "stale bytes of an earlier run");
  auto read = ocr_image(image, dir.path() / "Scan.PNG", "");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->text, "words");
  EXPECT_EQ(test::slurp(seen), image);
  EXPECT_EQ(test::slurp(dir.path() / "seen.mode"), "600\n");
  // An empty cache folder shows that neither the stale file nor the fresh copy was left behind
  // after a successful reading.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace la
