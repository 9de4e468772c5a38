// la_extract_ocr: the path checks, the native agent only, what a scripted agent's output and
// failures turn into, and one image read by the build's own agent.
#include "agent/agent_ocr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent/agent_locator.h"
#include "fake_programs.h"
#include "shell_fixture.h"
#include "util/child_process.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::write_program;

using shelltest::slurp;

// The agent is a script that records its arguments one per line and plays back the stdout,
// stderr and exit status the test gives it. No agent is found anywhere else: the working folder
// is a fresh temporary one and the executable is unknown.
class OcrTest : public shelltest::ShellTest {
 protected:
  TempDir places;
  shelltest::ScopedEnv env;
  shelltest::ScopedCwd cwd;
  fs::path image;

  void SetUp() override {
    for (const char* name : {"MIREVOL_AGENT_BIN", "MIREVOL_AGENT_CLI", "MIREVOL_NODE"}) env.unset(name);
    cwd.enter(places.path() / "work");
    image = places.path() / "photo.png";
    std::ofstream(image) << "png";
  }

  fs::path play(const std::string& out, const std::string& err, const std::string& exit = "exit 0") {
    std::ofstream(places.path() / "out.txt", std::ios::binary) << out;
    std::ofstream(places.path() / "err.txt", std::ios::binary) << err;
    const fs::path p = places.path();
    const fs::path agent = write_program(p / "agent/mirevol-agent",
                                         "printf '%s\\n' \"$@\" > '" + (p / "argv.txt").string() + "'\n" +
                                             "cat '" + (p / "out.txt").string() + "'\n" + "cat '" +
                                             (p / "err.txt").string() + "' >&2\n" + exit);
    env.set("MIREVOL_AGENT_BIN", agent.string());
    return agent;
  }
  std::string argv_seen() const { return slurp(places.path() / "argv.txt"); }
  json ask(const std::string& path) { return route({{"cmd", "la_extract_ocr"}, {"args", {{"path", path}}}}); }
};

TEST_F(OcrTest, WhatTheAgentAnswersBecomes) {
  const std::string long_err = "[LA017] " + std::string(6000, 'x') + "\n提示：换一张更清晰的图片";
  struct Case {
    const char* what;
    std::string out, err, exit;
    bool ok;
    std::string answer;  // the value's JSON text when ok, else the error text
  };
  const std::vector<Case> cases = {
      {"two texts joined by one blank line, each trimmed",
       R"({"sources":[{"text":"第一题"},{"text":"  第二题\n"}]})", "", "exit 0", true, R"({"text":"第一题\n\n第二题"})"},
      {"entries without a string text and blank texts are skipped",
       R"({"sources":[{"text":"  "},{"title":"x"},{"text":7},"raw",{"text":"甲"},{"text":"\u3000"},{"text":"乙"}]})",
       "", "exit 0", true, R"({"text":"甲\n\n乙"})"},
      {"other members are ignored and output may be padded",
       "\n  {\"ok\":true,\"sources\":[{\"text\":\"题\",\"kind\":\"image\"}],\"warnings\":[]}  \n", "noise on stderr",
       "exit 0", true, R"({"text":"题"})"},
      {"only blank texts", R"({"sources":[{"text":" "},{"text":""}]})", "", "exit 0", false, kOcrNoTextText},
      {"no sources array", R"({"sources":{"text":"题"}})", "", "exit 0", false, kOcrNoTextText},
      {"a document that is not an object", R"(["题"])", "", "exit 0", false, kOcrNoTextText},
      {"output that is not JSON", "recognised: 题", "", "exit 0", false, kOcrNotJsonText},
      {"two JSON documents are not one", R"({"sources":[]} {"sources":[]})", "", "exit 0", false, kOcrNotJsonText},
      {"no output at all", "", "", "exit 0", false, kOcrNotJsonText},
      {"a failure's whole standard error, trimmed", R"({"sources":[{"text":"题"}]})", "\n" + long_err + "\n\n",
       "exit 1", false, long_err},
      {"a failure without standard error", "", "  \n", "exit 2", false, kOcrFailedText},
      {"a killed agent is a failure too", R"({"sources":[{"text":"题"}]})", "killed", "kill -KILL $$", false,
       "killed"},
  };
  for (const auto& c : cases) {
    play(c.out, c.err, c.exit);
    shelltest::expect_answer(ask(image.string()), c.ok, c.answer, c.what);
  }
}

TEST_F(OcrTest, TheAgentGetsTheTrimmedPathAndNothingElse) {
  play(R"({"sources":[{"text":"题"}]})", "");
  shelltest::expect_answer(ask("  " + image.string() + "\n"), true, R"({"text":"题"})", "padded path");
  EXPECT_EQ(argv_seen(), "extract\n--source=" + image.string() + "\n--json\n");
}

// MIREVOL_AGENT_BIN=mirevol-agent names the file in the working folder, not a program of that
// name on the search path.
TEST_F(OcrTest, AnAgentNamedWithoutAFolderIsTheFileThatWasFound) {
  write_program(places.path() / "work/mirevol-agent", R"(echo '{"sources":[{"text":"这里的"}]}')");
  write_program(places.path() / "bin/mirevol-agent", R"(echo '{"sources":[{"text":"搜索路径上的"}]}')");
  env.set("PATH", (places.path() / "bin").string());
  env.set("MIREVOL_AGENT_BIN", "mirevol-agent");
  shelltest::expect_answer(ask(image.string()), true, R"({"text":"这里的"})", "relative name");
}

TEST_F(OcrTest, PathsAndAgentsThatStopTheCommandEarly) {
  play(R"({"sources":[{"text":"题"}]})", "");
  const std::string folder = (places.path() / "work").string();
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"blank path", " \t\n", kOcrNoPathText},
      {"no such file", " /no/such/photo.png ", std::string(kOcrMissingPrefix) + "/no/such/photo.png"},
      {"a folder is no image", folder, kOcrMissingPrefix + folder},
  };
  for (const auto& c : cases) shelltest::expect_answer(ask(c.path), false, c.error, c.what);
  EXPECT_FALSE(fs::exists(places.path() / "argv.txt")) << "the agent was never started";
}

TEST_F(OcrTest, TheScriptEditionDoesNotCount) {
  env.set("MIREVOL_NODE", write_program(places.path() / "node/node", "echo v20.0.0").string());
  env.set("MIREVOL_AGENT_CLI", write_program(places.path() / "cli/cli.mjs", "").string());
  ASSERT_TRUE(detect_agent(AgentSearch::of(shell))["ok"].get<bool>()) << "the Node edition is there";
  shelltest::expect_answer(ask(image.string()), false, "未找到本地识别组件：请构建 services/learning-agent", "no native");
}

TEST_F(OcrTest, AnAgentThatCannotStartGivesTheSystemsText) {
  const fs::path agent = play("", "");
  ::chmod(agent.c_str(), 0644);
  shelltest::expect_answer(ask(image.string()), false, std::string(kOcrStartPrefix) + std::strerror(EACCES),
                         "not executable");
}

// The build's own agent reading a picture that ImageMagick draws with the CJK font.
TEST_F(OcrTest, TheRealAgentReadsARenderedImage) {
  const fs::path png = places.path() / "question.png";
  ChildSpec draw;
  draw.argv = {"convert", "-size", "900x200", "xc:white", "-font", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
               "-pointsize", "56", "-fill", "black", "-annotate", "+30+120", "Mirevol 数据结构", png.string()};
  auto child = ChildProcess::start(draw);
  ASSERT_TRUE(child.ok()) << child.error();
  read_child_output(*child, [](std::string_view) { return true; }, {});
  ASSERT_TRUE(child->wait().success()) << "convert failed";

  env.set("MIREVOL_AGENT_BIN", MIREVOL_AGENT_PATH);
  // Tesseract on a loaded machine can pass the agent's usual limit; this test is about the road.
  // OpenMP's threads spin while they wait, which on a busy machine makes one page ten times slower.
  env.set("LA_OCR_TIMEOUT_SECONDS", "86400");
  env.set("OMP_THREAD_LIMIT", "1");
  const json got = ask(png.string());
  ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
  const std::string text = got["value"]["text"];
  EXPECT_NE(text.find("Mirevol"), std::string::npos) << text;
  EXPECT_NE(text.find("数据结构"), std::string::npos) << text;
}

}  // namespace
}  // namespace mirevol
