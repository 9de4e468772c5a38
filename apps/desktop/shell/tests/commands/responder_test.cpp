// The bridge's refusal of deep arguments: the shell's text and the page's own check
// (platform/bridge.js) both come from the one JSON bound.
#include "commands/responder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "fake_shell.h"

namespace mirevol {
namespace {

TEST(BridgeDepth, ThePageAndTheShellRefuseAtTheOneBoundInTheSameWords) {
  EXPECT_EQ(kBridgeTooDeepText, "参数嵌套过深（超过 512 层）");

  const auto bridge = std::filesystem::path(MIREVOL_SHELL_TESTS_DIR) / ".." / "platform" / "bridge.js";
  const std::string script = shelltest::slurp(bridge);
  std::smatch depth, text;
  ASSERT_TRUE(std::regex_search(script, depth, std::regex(R"(\n  const MAX_DEPTH = (\d+);\n)"))) << bridge;
  EXPECT_EQ(depth[1].str(), std::to_string(kMaxJsonDepth)) << "bridge.js's bound is not the shell's";
  ASSERT_TRUE(std::regex_search(script, text, std::regex(R"(\n  const DEPTH_TEXT = `([^`]*)`;\n)"))) << bridge;
  std::string page_text = text[1].str();
  const std::string slot = "${MAX_DEPTH}";
  const auto at = page_text.find(slot);
  ASSERT_NE(at, std::string::npos) << "the page's text names its bound: " << page_text;
  page_text.replace(at, slot.size(), depth[1].str());
  EXPECT_EQ(page_text, kBridgeTooDeepText);
}

}  // namespace
}  // namespace mirevol
