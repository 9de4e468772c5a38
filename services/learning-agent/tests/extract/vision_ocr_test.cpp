// The Vision road's process handling, on every platform, against stand-ins on PATH: a swiftc
// that records its arguments and "compiles" by copying a helper script to its output, and
// helpers that answer, fail, talk nonsense or hang. Only the choice of road is Apple's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "extract/ocr.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"

namespace la {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// The right-hand box comes first and the y values of the top two differ by 0.005, so the expected
// text needs boxes grouped by height and then ordered by x. The box at y 0.3 reads last because y
// grows upward.
constexpr const char* kBoxes =
    R"([{"text":"右","confidence":0.9,"x":0.6,"y":0.5,"w":0.1,"h":0.02},{"text":"左","confidence":0.2,"x":0.1,"y":0.495},)"
    R"({"text":"下一行","confidence":0.8,"x":0.1,"y":0.3}])";

// bin/swiftc logs "arg|arg|...|" per run to swiftc.log and runs `swiftc_body` ("$4" is the
// helper it must write); the helper it copies from helper.sh logs its own arguments likewise.
class VisionRoad : public ::testing::Test {
 protected:
  void stand_ins(const std::string& swiftc_body, const std::string& helper_body) {
    const auto logging = [&](const char* log) {
      return "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + (dir_.path() / log).string() + "'\necho >> '" +
             (dir_.path() / log).string() + "'\n";
    };
    dir_.write("bin/swiftc", logging("swiftc.log") + swiftc_body, fs::perms::owner_all);
    dir_.write("helper.sh", logging("helper.log") + helper_body, fs::perms::owner_all);
  }
  // The compiler is called as -O, source, -o, output, which makes the output the fourth argument.
  // The copy keeps the owner's execute bit, so the result can be run.
  std::string compile() const { return "cp '" + (dir_.path() / "helper.sh").string() + "' \"$4\"\n"; }
  // A log that does not exist reads as empty, the same as a script that never ran.
  std::string log(const char* name) const {
    const fs::path p = dir_.path() / name;
    return fs::exists(p) ? test::slurp(p) : "";
  }

  // This member must stay first, since the initialisers below take their paths from it.
  test::ScratchDir dir_{"vision"};
  fs::path cache_ = dir_.path() / "cache";
  fs::path copy_ = dir_.write("cache/ocr-1.png", "\x89PNG\r\n\x1a\n pixels");
  ScopedEnv path_{"PATH", ((dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str()};
  ScopedEnv langs_{"LA_OCR_LANGS", ""};
};

TEST_F(VisionRoad, CompilesTheHelperOnceAndReadsItsBoxes) {
  stand_ins(compile(), std::string("printf '%s' '") + kBoxes + "'\n");
  auto read = vision_ocr_text(cache_, copy_);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->text, "左 右\n下一行");
  EXPECT_EQ(read->warnings, std::vector<std::string>{"1 行文字置信度偏低，建议人工复核"});

  std::string tag;
  for (const auto& e : fs::directory_iterator(cache_))
    if (e.path().extension() == ".swift") tag = e.path().stem().string();
  // The prefix has 11 characters and the hash part 10, so the tag is 21 long. An empty tag means
  // that no source was written.
  ASSERT_EQ(tag.size(), std::string("vision-ocr-").size() + 10) << tag;
  const fs::path source = cache_ / (tag + ".swift"), helper = cache_ / tag;
  EXPECT_EQ(test::slurp(source).rfind("// vision-ocr <image-path> [语言1,语言2]\n", 0), 0u);
  // The name carries a hash of the source, so a changed source gets a new helper instead of
  // reusing the old one.
  EXPECT_EQ(tag, "vision-ocr-" + sha1_hex(test::slurp(source)).substr(0, 10));
  EXPECT_EQ(log("swiftc.log"), "-O|" + source.string() + "|-o|" + helper.string() + "|\n");
  EXPECT_EQ(log("helper.log"), copy_.string() + "|zh-Hans,en-US|\n");

  // The compiled helper is kept: a second image compiles nothing.
  ScopedEnv langs("LA_OCR_LANGS", "en-US");
  // The languages are an argument of the helper, not part of its source, so changing them calls
  // for no new compilation.
  ASSERT_TRUE(vision_ocr_text(cache_, copy_).ok());
  EXPECT_EQ(log("swiftc.log"), "-O|" + source.string() + "|-o|" + helper.string() + "|\n");
  EXPECT_EQ(log("helper.log"), copy_.string() + "|zh-Hans,en-US|\n" + copy_.string() + "|en-US|\n");
}

TEST_F(VisionRoad, FailuresOfTheCompilerAndTheHelper) {
  const std::string compile_hint = "确认已安装 Xcode Command Line Tools（xcode-select --install），或安装 tesseract 作为替代";
  struct Case {
    const char* name;
    std::string swiftc, helper;
    const char* timeout;  // LA_OCR_TIMEOUT_SECONDS
    std::string message, hint, stderr_text;
  };
  // An exit code of 137 is 128 plus signal 9. The hanging scripts use exec so that the sleep takes
  // over the shell's own process and leaves no child behind when it is stopped.
  const std::vector<Case> cases = {
      {"compiler fails", "echo 'error: no such module Vision' >&2\nexit 1\n", "", "", "Vision OCR 编译失败", compile_hint, ""},
      {"compiler leaves no helper", "exit 0\n", "", "", "Vision OCR 编译失败", compile_hint, ""},
      {"compiler hangs", "exec sleep 30\n", "", "1", "swiftc 执行超时（1 秒）", "", ""},
      {"helper fails", compile(), "echo 'ocr failed: busy' >&2\nexit 4\n", "", "Vision OCR 执行失败（退出码 4）", "",
       "ocr failed: busy"},
      {"helper killed", compile(), "kill -KILL $$\n", "", "Vision OCR 执行失败（退出码 137）", "", ""},
      {"helper talks nonsense", compile(), "echo 'not json'\n", "", "Vision OCR 输出不是合法 JSON", "", ""},
      {"helper hangs", compile(), "exec sleep 30\n", "1", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own cache, otherwise a helper compiled for one case would be reused by the
    // next and its compiler would not run.
    test::ScratchDir fresh("vision-case");
    const fs::path cache = fresh.path() / "cache", copy = fresh.write("cache/ocr-1.png", "png");
    stand_ins(c.swiftc, c.helper);
    ScopedEnv timeout("LA_OCR_TIMEOUT_SECONDS", c.timeout);
    auto read = vision_ocr_text(cache, copy);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, "LA003");
    // An empty message marks the helper's timeout, where only the end of the text is compared.
    if (c.message.empty()) {
      EXPECT_TRUE(read.error().message.ends_with(" 执行超时（1 秒）")) << read.error().message;
    } else {
      EXPECT_EQ(read.error().message, c.message);
    }
    if (!c.hint.empty()) {
      EXPECT_EQ(read.error().hint, c.hint);
    }
    if (!c.stderr_text.empty()) {
      ASSERT_TRUE(read.error().details.has_value());
      EXPECT_EQ(json_text(*read.error().details, "stderr"), c.stderr_text);
    }
  }

  // No compiler at all.
  ScopedEnv nowhere("PATH", (dir_.path() / "none").c_str());
  auto missing = vision_ocr_text(cache_, copy_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message.rfind("无法启动 swiftc：", 0), 0u) << missing.error().message;
}

}  // namespace
}  // namespace la
