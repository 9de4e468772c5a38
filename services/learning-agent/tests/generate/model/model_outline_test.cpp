/*
 * Checks the outline stage of generation by a model, before and after the call. Beforehand, the
 * number of chapters is planned from the size of the input, the sources are cut to excerpts within
 * a character budget, and the quality report gets its starting values. Afterwards, the model's
 * JSON is normalised into a library record: entries are capped, numbered, given defaults or
 * skipped, and an outline with nothing usable becomes an error. The tests feed in JSON directly,
 * so no model is involved.
 */
#include "generate/model/model_outline.h"

#include <gtest/gtest.h>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }
// Member order matters to the model and to readers of the report.
std::string in_order(const JsonValue& v) { return json_to_string(v, kJsonCompactInOrder); }

// Takes a whole string as its unit because a Chinese character is several bytes long. The count is
// then a count of characters, which is what the budgets measure.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A model outline of `chapters` chapters with `sections` sections each.
JsonValue outline_of(std::size_t chapters, std::size_t sections) {
  JsonValue list = JsonValue::array();
  for (std::size_t c = 0; c < chapters; ++c) {
    JsonValue secs = JsonValue::array();
    for (std::size_t s = 0; s < sections; ++s) {
      JsonValue sec = JsonValue::object();
      // The name carries both indexes, so a test can tell which entries survived a cap and whether
      // they kept their places.
      json_set(sec, "name", "小节" + std::to_string(c) + "-" + std::to_string(s));
      json_set(sec, "summary", "摘要");
      JsonValue points = JsonValue::array();
      points.push("**要点**：定义（关联：别的要点）");
      json_set(sec, "points", std::move(points));
      secs.push(std::move(sec));
    }
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", "章" + std::to_string(c));
    json_set(ch, "sections", std::move(secs));
    list.push(std::move(ch));
  }
  JsonValue o = JsonValue::object();
  json_set(o, "chapters", std::move(list));
  return o;
}

TEST(ModelPlan, ChaptersFromCharactersAndSections) {
  // The larger of the two estimates wins and is held between 3 and 10. With no text and no section
  // limit, (8 + 4) / 5 gives 2, which is raised to 3; with a limit of 26 it gives 6, and with 100
  // it gives 20, cut to 10.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> cases = {
      {2000, 12, 3},   // (12 + 4) / 5 = 3
      {40000, 12, 10}, // ceil(40000 / 3000) = 14, cut to 10
      {9001, 12, 4},   // ceil = 4
      {9000, 12, 3},
      {0, 0, 3},       // max_sections counts as at least 8
      {0, 26, 6},
      {0, 100, 10},
  };
  for (const auto& [chars, sections, plan] : cases) EXPECT_EQ(plan_chapters(chars, sections), plan) << chars << " " << sections;
}

TEST(ModelPlan, ExcerptsShareTheBudgetAndCloseGaps) {
  std::vector<SourceDocument> sources(3);
  sources[0] = SourceDocument{"pdf", "甲", "a\n\n\n\nb\n\n\nc", "", {}, 0, std::nullopt};
  sources[1] = SourceDocument{"text", "乙", repeat("字", 2500), "", {}, 0, std::nullopt};
  sources[2] = SourceDocument{"web", "丙", repeat("字", 2000), "", {}, 0, std::nullopt};
  // 3000 / 3 is below the floor of 2000 characters per source.
  const JsonValue e = source_excerpts(sources, 3000);
  ASSERT_EQ(e.as_array().size(), 3u);
  // Three line ends become two in a single pass over the text. A run of four therefore turns into
  // 2 + 1 = 3 and is not reduced further.
  EXPECT_EQ(in_order(e.as_array()[0]), R"({"title":"甲","type":"pdf","text":"a\n\n\nb\n\nc"})");
  // The ellipsis counts towards the budget, so 1999 characters remain in front of it. A text of
  // exactly 2000 is passed on whole.
  EXPECT_EQ(json_text(e.as_array()[1], "text"), repeat("字", 1999) + "…");
  EXPECT_EQ(json_text(e.as_array()[2], "text"), repeat("字", 2000));
  // A budget of 60000 gives each of the three sources 20000 characters, so nothing is cut.
  EXPECT_EQ(json_text(source_excerpts(sources, 60000).as_array()[1], "text"), repeat("字", 2500));
}

TEST(ModelPlan, ExcerptCutAtTheBudgetWithBlanksAndBrokenText) {
  // One source has the floor of 2000 characters; 1998 of them are this filler.
  const std::string filler = repeat("字", 1998);
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string text;
    std::string excerpt;
  };
  // The filler leaves room for two characters, so each row turns on one or two more. In the row
  // with the gap, four line ends shrink to three, giving 1996 + 3 + 2 = 2001, one too many. F0 80
  // cannot begin a valid character, so its bytes count separately and z makes 2001. A letter such
  // as b stands in a literal of its own because a hex escape would take it in as another digit.
  const std::vector<Case> cases = {
      {"exactly the budget", filler + "ab", filler + "ab"},
      {"one over", filler + "abc", filler + "a…"},
      {"blank ends trimmed before counting", "\u3000 \n" + filler + "ab \n\n\n\t", filler + "ab"},
      {"four-byte characters fit", repeat("字", 1997) + "😀😀😀", repeat("字", 1997) + "😀😀😀"},
      {"four-byte characters cut", repeat("字", 1997) + "😀😀😀😀", repeat("字", 1997) + "😀😀…"},
      {"gap closed before counting", repeat("字", 1996) + "\n\n\n\nab", repeat("字", 1996) + "\n\n\n…"},
      // Each stray continuation byte is a character of its own, replaced.
      {"stray bytes count as characters", filler + "\x80\x80" + "b", filler + replaced + "…"},
      {"stray byte first", "\x80" + filler + "a", replaced + filler + "a"},
      {"broken text past the cut", filler + "abc\xFF\xFE", filler + "a…"},
      {"broken lead inside the budget", filler + "\xF0\x80z", filler + replaced + "…"},
      {"broken byte before the cut", repeat("字", 1990) + "\xFF" + "abcdefghijk",
       repeat("字", 1990) + replaced + "abcdefgh…"},
  };
  for (const Case& c : cases) {
    const std::vector<SourceDocument> sources = {SourceDocument{"text", "甲", c.text, "", {}, 0, std::nullopt}};
    const JsonValue e = source_excerpts(sources, 2000);
    EXPECT_EQ(json_text(e.as_array()[0], "text"), c.excerpt) << c.name;
  }
}

TEST(ModelPlan, ReportStartValues) {
  // With no cases wanted and no preset, the case counters and the preset flag are left out
  // altogether instead of being written as 0 or false.
  EXPECT_EQ(in_order(new_quality_report(4, 900, 0, false)),
            R"({"planChapters":4,"sourceChars":900,"outlineRetried":false,"platesGenerated":false,)"
            R"("questionBatchesFailed":0,"shellDropped":0,"sectionsFilled":0})");
  EXPECT_EQ(in_order(new_quality_report(3, 1, 5, true)),
            R"({"planChapters":3,"sourceChars":1,"outlineRetried":false,"platesGenerated":false,)"
            R"("questionBatchesFailed":0,"shellDropped":0,"sectionsFilled":0,"casesTarget":5,"casesGenerated":0,)"
            R"("casesFilled":0,"caseBatchesFailed":0,"outlinePreset":true})");
}

TEST(ModelOutline, CapsChaptersAndSectionsAndNumbers) {
  // Both counts exceed their caps, so twelve chapters become ten and nine sections become eight.
  // The surplus is cut from the end, and the last section is numbered 10.8.
  auto lib = llm_normalize_outline(outline_of(12, 9), "网络");
  ASSERT_TRUE(lib) << lib.error().message;
  ASSERT_EQ(lib->chapters.size(), 10u);
  EXPECT_EQ(lib->chapters[0].sections.size(), 8u);
  EXPECT_EQ(lib->chapters[0].name, "第一章 章0");
  EXPECT_EQ(lib->chapters[9].name, "第十章 章9");
  EXPECT_EQ(lib->chapters[9].sections[7].name, "10.8 小节9-7");
  EXPECT_EQ(lib->title, "网络");
  EXPECT_EQ(lib->subject, "网络");
  EXPECT_EQ(lib->category, "通识 / 自主学习");
  EXPECT_EQ(lib->description, "围绕「网络」自动整理的学习库。");
  EXPECT_EQ(lib->chapters[0].summary, "摘要");  // from the first section
  EXPECT_EQ(lib->chapters[0].weight, 3);
}

TEST(ModelOutline, KeepsExistingNumberingAndSkipsNamelessEntries) {
  // The first chapter has a usable section but a blank name, and the third a name but no sections,
  // so both are skipped. Within the second, the nameless section and the bare string are skipped
  // while the rest stays.
  const JsonValue v = parse(R"({"title":"题|目","subject":"学科","category":"职业资格","description":"说明",
    "chapters":[
      {"name":"  ","sections":[{"name":"x","points":["p"]}]},
      {"name":"第二章 已编号","weight":"5","sections":[{"name":"3.1 已编号","points":["p"]},{"name":"","points":["p"]},"bad"]},
      {"name":"无小节","sections":[]},
      {"name":"新章","weight":9,"sections":[{"name":"节","weight":0.5}]}
    ]})");
  auto lib = llm_normalize_outline(v, "主题");
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->chapters.size(), 2u);
  EXPECT_EQ(lib->title, "题 目");
  EXPECT_EQ(lib->subject, "学科");
  EXPECT_EQ(lib->chapters[0].name, "第二章 已编号");
  EXPECT_EQ(lib->chapters[0].weight, 5);
  ASSERT_EQ(lib->chapters[0].sections.size(), 1u);
  EXPECT_EQ(lib->chapters[0].sections[0].name, "3.1 已编号");
  // New numbers come from the position among the chapters kept. 新章 is fourth in the input but
  // second in the result, and it gets 第二章 even though the chapter before it already carries that
  // number.
  EXPECT_EQ(lib->chapters[1].name, "第二章 新章");
  // Weights are brought into the range 1 to 5: 9 becomes 5, and the section's 0.5 becomes 1. A
  // number given as a string is accepted as well.
  EXPECT_EQ(lib->chapters[1].weight, 5);
  const SectionRecord& s = lib->chapters[1].sections[0];
  EXPECT_EQ(s.name, "2.1 节");
  EXPECT_EQ(s.weight, 1);
  EXPECT_EQ(s.summary, "节 的要点。");
  ASSERT_EQ(s.points.size(), 1u);
  // A section with neither summary nor points still yields one point, built from its default
  // summary, so it is not lost.
  EXPECT_EQ(s.points[0].text, "**节**：节 的要点。（关联：综合应用）");
}

TEST(ModelOutline, PointsGetLabelAndRelation) {
  // The three long points lack both parts, have both, and have both with an ASCII colon in the
  // relation. The single letters after the blank entry show where the cap of six falls.
  const JsonValue v = parse(R"({"chapters":[{"name":"章","sections":[{"name":"节","points":[
    "路由器 根据 路由表 转发 分组，路由表 决定 下一跳",
    "**交换机**：工作在数据链路层（关联：集线器）",
    "**网关**：连接不同网络（关联:路由器）",
    "   ",
    "a", "b", "c", "d", "e"]}]}]})");
  auto lib = llm_normalize_outline(v, "t");
  ASSERT_TRUE(lib);
  const auto& points = lib->chapters[0].sections[0].points;
  // Blank texts do not count among the first six.
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(points[5].text, "**节**：c（关联：本节后续要点）");  // no keyword: the section name
  // 路由表 occurs twice and the other words once, so it becomes the label. Points that already have a
  // label and a relation are left unchanged, whichever colon they use.
  EXPECT_EQ(points[0].text, "**路由表**：路由器 根据 路由表 转发 分组，路由表 决定 下一跳（关联：本节后续要点）");
  EXPECT_EQ(points[1].text, "**交换机**：工作在数据链路层（关联：集线器）");
  EXPECT_EQ(points[2].text, "**网关**：连接不同网络（关联:路由器）");
  EXPECT_EQ(lib->chapters[0].sections[0].summary, points[0].text);  // no summary: the first point
}

TEST(ModelOutline, EmptyOutlineIsAnError) {
  // The rows cover chapters without sections, a chapter list that is not a list, a top level that
  // is not an object, and an empty object. The caller sees the same error for all four and need
  // not tell malformed output from empty output.
  for (std::string_view text : {R"({"chapters":[{"name":"章","sections":[]},{"name":"章2"}]})", R"({"chapters":"x"})",
                                R"([1,2])", R"({})"}) {
    auto lib = llm_normalize_outline(parse(text), "t");
    ASSERT_FALSE(lib) << text;
    EXPECT_EQ(lib.error().code, error_code_text(ErrorCode::ContentInsufficient));
    EXPECT_EQ(lib.error().message, "大纲为空：模型没有给出可用章节");
    EXPECT_EQ(lib.error().hint, "检查输入源是否过短，或换用能力更强的模型后重试");
  }
}

}  // namespace
}  // namespace la
