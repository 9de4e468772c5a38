/*
 * Drives resolve_and_extract with real files in a scratch folder and checks either the request it
 * hands back or the error code it stops with. A test fills a RunInputs, passes it through run()
 * and reads the result; one test also calls the stages directly, because run() fixes the output
 * folder. Several tests pair a refused input with an accepted one that differs in a single field,
 * which ties the refusal to that field.
 */
#include "generate/run_inputs.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace la {
namespace {

namespace fs = std::filesystem;

class RunInputsTest : public ::testing::Test {
 protected:
  // The stages with the output folder in the scratch folder.
  AgentResult<GenerateRequest> run(const RunInputs& inputs, GenerateRequest request = {}) {
    AgentSettings settings;
    settings.out_dir = (dir_.path() / "out").string();
    // The request arrives by value and is moved on from there, so a caller's own object stays
    // intact and can be changed and passed again.
    return resolve_and_extract(std::move(request), inputs, settings);
  }
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  test::ScratchDir dir_{"run-inputs"};
};

TEST_F(RunInputsTest, TheOutputFolderIsMadeOrFails) {
  ASSERT_TRUE(run({}).ok());
  EXPECT_TRUE(fs::is_directory(at("out")));
  // A regular file cannot hold children, so making file/sub fails whatever permissions the test
  // runs with.
  test::spit(at("file"), "x");
  AgentSettings settings;
  settings.out_dir = (at("file") / "sub").string();
  auto r = resolve_and_extract({}, {}, settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA013");
}

TEST_F(RunInputsTest, EmitAppNeedsAFolder) {
  RunInputs no_folder;
  no_folder.emit_app = true;
  auto r = run(no_folder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA012");
  EXPECT_EQ(r.error().message, "--emit app 需要同时提供 --app-dir");
  EXPECT_EQ(r.error().hint, "示例：--emit app --app-dir /path/to/app");
  RunInputs with_folder = no_folder;
  with_folder.app_dir = "app";
  EXPECT_TRUE(run(with_folder).ok());
}

TEST_F(RunInputsTest, TheOutlineFileIsReadAsJson) {
  RunInputs in;
  in.outline_path = at("none.json").string();
  auto missing = run(in);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "LA012");
  EXPECT_EQ(missing.error().message, "无法读取 --outline 文件：No such file or directory");
  EXPECT_EQ(missing.error().hint, "运行 --help 查看参数说明");
  // The JSON stops where a value is due. Only the start of the message is compared, which leaves
  // the detail after the prefix free to change.
  test::spit(at("bad.json"), "{\"chapters\":");
  in.outline_path = at("bad.json").string();
  auto bad = run(in);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("--outline JSON 解析失败：")) << bad.error().message;
  test::spit(at("ok.json"), R"({"chapters":[]})");
  in.outline_path = at("ok.json").string();
  EXPECT_TRUE(run(in)->preset_outline);
}

TEST_F(RunInputsTest, SourcesInOptionOrderThenTexts) {
  test::spit(at("notes.md"), "# 笔记\n\n正文");
  RunInputs in;
  in.sources = {at("notes.md").string()};
  in.texts = {"内联一", "内联二"};
  auto r = run(in);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Putting the kind in front of the text lets one comparison check order, kind and content
  // together.
  std::vector<std::string> order;
  for (const SourceDocument& s : r->sources) order.push_back(s.kind + ":" + s.text);
  EXPECT_EQ(order, (std::vector<std::string>{"markdown:# 笔记\n\n正文", "text:内联一", "text:内联二"}));
  EXPECT_EQ(r->sources[0].title, "笔记");

  RunInputs absent;
  absent.sources = {at("absent.md").string()};
  EXPECT_EQ(run(absent).error().code, "LA004");
  RunInputs spaced;
  spaced.sources = {" https://example.org/page"};
  EXPECT_EQ(run(spaced).error().code, "LA006");
}

TEST_F(RunInputsTest, AQuestionTotalTheCasesTakeWholeIsRefused) {
  GenerateRequest request;
  // 4 - 4 = 0 leaves no room for other questions and is refused; 5 - 4 = 1 passes below, so the
  // total must be strictly larger than the case count.
  request.question_total = 4;
  request.case_total = 4;
  auto r = run({}, request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA012");
  EXPECT_EQ(r.error().message, "题目总数 4 不大于案例数 4，留给选择题与判断题的是 0 道（题目总数含案例）");
  request.question_total = 5;
  EXPECT_TRUE(run({}, request).ok());
}

}  // namespace
}  // namespace la
