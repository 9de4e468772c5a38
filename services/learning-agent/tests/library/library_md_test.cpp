/*
 * Renders hand-built library records with render_library_markdown and checks the three things it
 * returns together: the Markdown text, the list of SVG figures, and the JSON document. One record
 * holds a question with a flow figure, the other a case and a plate. Figure names are checked on
 * both sides, since the Markdown links to a file that is found through the same name in the figure
 * list.
 */
#include "library/library_md.h"

#include <gtest/gtest.h>

namespace la {
namespace {

PackageMeta meta() {
  PackageMeta m;
  m.title = "标题";
  m.subject = "学科";
  m.category = "分类";
  // Two lines, so that the head must put the quote sign before both of them.
  m.description = "第一行\n第二行";
  return m;
}

LibraryRecord library_with_one_question() {
  QuestionRecord q;
  q.type = "single";
  q.stem = "哪个对？";
  q.options = {"甲", "乙", "丙", "丁"};
  q.answer = {"B"};
  q.analysis = "乙对";
  q.difficulty = "中";
  q.figure = FigureSpec{FigureSpec::Kind::flow, "", {"一步"}, {}, {}};
  LibraryRecord lib;
  ChapterRecord ch;
  ch.name = "第一章";
  ch.sections = {SectionRecord{"1.1 节", "", {}, {q}, 3}};
  lib.chapters = {ch};
  return lib;
}

TEST(LibraryMarkdown, HeadCountsQuestionsAndFigureFiles) {
  const RenderedLibrary r = render_library_markdown(library_with_one_question(), meta(), "t");
  // The picture stands between the stem and the options, and its name is the one in r.figures
  // below.
  EXPECT_TRUE(r.markdown.starts_with("# 标题\n\n> 第一行\n> 第二行\n\n- 学科：学科\n- 分类：分类\n- 右侧结构图：0 个板块\n"
                                     "- 统计：1 章 / 1 节 / 1 题\n\n## 第一章\n\n### 1.1 节\n\n"
                                     "- [单选题] 哪个对？\n ![](resources/images/q-01-01-01.svg)\n  - A. 甲\n"))
      << r.markdown;
  EXPECT_NE(r.markdown.find("  - D. 丁\n  - 答案：B\n  - 解析：乙对\n"), std::string::npos);
  EXPECT_EQ(r.markdown.find("案例精析"), std::string::npos) << "no cases, no case heading";
  ASSERT_EQ(r.figures.size(), 1u);
  EXPECT_EQ(r.figures[0].name, "q-01-01-01.svg");
  EXPECT_TRUE(r.figures[0].svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
}

TEST(LibraryMarkdown, CasesAndPlateDiagrams) {
  LibraryRecord lib;
  ChapterRecord ch;
  ch.name = "章";
  CaseRecord c;
  c.title = "案";
  c.material = "材料";
  c.analysis = "分析";
  c.difficulty = "中";
  c.tags = {"甲", "乙"};
  c.sub_questions = {{"问", "答", "析"}};
  ch.cases = {c};
  lib.chapters = {ch};
  // Six points are given because the drawing and its note treat them differently, as checked
  // below.
  lib.plates = {PlateRecord{"p", "板块", "#4263eb", "导语", {"1", "2", "3", "4", "5", "6"}, {}, {"章"}}};
  const RenderedLibrary r = render_library_markdown(lib, meta(), "t");
  // A case without a category is written as "未分类", and its tags are joined with "、".
  EXPECT_NE(r.markdown.find("#### 案例精析\n\n##### 案例 1｜案\n\n- 分类：未分类\n- 难度：中\n- 标签：甲、乙\n- 材料：\n材料\n"
                            "- 分析：\n分析\n\n##### 小问 1\n\n- 题干：问\n- 参考答案：答\n- 解析：析\n"),
            std::string::npos)
      << r.markdown;
  EXPECT_NE(r.markdown.find("- 右侧结构图：1 个板块\n"), std::string::npos);
  EXPECT_NE(r.markdown.find("- 统计：1 章 / 1 节 / 1 题\n"), std::string::npos) << "the case section counts";
  ASSERT_EQ(r.figures.size(), 1u);
  EXPECT_EQ(r.figures[0].name, "plate-01.svg");
  // The drawing shows points 1 to 4 and leaves out the fifth, while the note below still reports
  // all six.
  EXPECT_NE(r.figures[0].svg.find(">4</text>"), std::string::npos);
  EXPECT_EQ(r.figures[0].svg.find(">5</text>"), std::string::npos);
  const JsonValue& plate = json_get(*json_get(r.document, "knowledge"), "plates")->as_array()[0];
  EXPECT_EQ(json_as_str(json_get(plate, "diagramNote")), "板块 的结构关系示意，共 6 个要点。");
  EXPECT_NE(r.markdown.find(" ![](resources/images/plate-01.svg)\n"), std::string::npos);
}

}  // namespace
}  // namespace la
