/*
 * Checks the mock generator, which derives outlines, plates, questions and cases from source text
 * by fixed rules. The tests follow the path of the data: text helpers first, then outlines built
 * from documents or from JSON, then plates, the sharing out of counts, and last questions and
 * cases. Tests that start midway build their records by hand, so no test depends on state left by
 * another. Wording is mostly compared in full, so a changed punctuation mark in the generator
 * shows up here. Where a hash decides the outcome, the tests sort the result or check a relation
 * that must hold either way.
 */
#include "generate/mock/mockgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "base/hash.h"
#include "library/outline.h"
#include "base/util.h"

namespace la {
namespace {

SourceDocument doc(std::string text) { return source_from_text(text); }

// Flattens the chapters in order, so a comparison fixes the order of sections across the whole
// outline but not which chapter holds them. Tests that care about grouping compare chapter_names
// as well.
std::vector<std::string> section_names(const LibraryRecord& o) {
  std::vector<std::string> names;
  for (const ChapterRecord& ch : o.chapters)
    for (const SectionRecord& s : ch.sections) names.push_back(s.name);
  return names;
}

std::vector<std::string> chapter_names(const LibraryRecord& o) {
  std::vector<std::string> names;
  for (const ChapterRecord& ch : o.chapters) names.push_back(ch.name);
  return names;
}

// A paragraph of n distinct sentences about a word, each long enough to be a key sentence.
std::string sentences(const std::string& word, int n) {
  std::string s;
  // The number keeps the sentences distinct. With a one-character word and a one-digit number a
  // sentence is 20 characters long, so two just reach the 40 characters a section body needs and
  // three give 60.
  for (int i = 0; i < n; ++i) s += word + "的第" + std::to_string(i + 1) + "条要点说明它的定义、条件与应用。";
  return s;
}

TEST(MockText, StripHeadingNumberAndEmphasis) {
  // "第一 标题" keeps its start because no 章 or 节 follows the numeral, and a number after the title
  // stays too. A heading that is nothing but its number strips to an empty string, so a caller
  // that needs a name must fall back on something else.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2 标题", "标题"},     {" 第三章 标题 ", "标题"}, {"第二节标题", "标题"}, {"第一 标题", "第一 标题"},
      {"12.3.4  x", "x"},      {"标题 1.2", "标题 1.2"},  {"第五章", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_heading_number(in), out) << in;
  EXPECT_EQ(strip_emphasis(" **加粗** _斜_ `码` "), "加粗 斜 码");
  EXPECT_EQ(hash32("abc"), 0xa9993e36u);  // sha1("abc") begins a9993e36
}

TEST(MockText, KeySentencesSplitFilterAndScore) {
  const std::string text =
      "这是一个八个字以上的句子。例如机器学习包括很多方法，值得学习！短句。\r\n"
      "图一展示了模型的整体结构\n\nCopyright 2024 by the authors;甲乙丙丁戊己庚辛\n壬癸\n\n子丑寅卯辰巳午未";
  const std::vector<KeySentence> ks = key_sentences(text, {"机器学习"});
  std::vector<std::string> texts;
  for (const KeySentence& k : ks) texts.push_back(k.text);
  // The highest score comes first, so the second sentence of the text leads. The three that score
  // 0 keep their order in the text.
  EXPECT_EQ(texts, (std::vector<std::string>{"例如机器学习包括很多方法，值得学习！", "这是一个八个字以上的句子。",
                                             "甲乙丙丁戊己庚辛\n壬癸", "子丑寅卯辰巳午未"}));
  // Length 3, keyword 2, comma 1, cue words 2.
  EXPECT_EQ(ks[0].score, 8u);
  EXPECT_EQ(ks[1].score, 0u);
  // The upper bound is 160 characters inclusive. Overlong sentences are left out whole, not cut.
  EXPECT_TRUE(key_sentences(std::string(161, 'x') + "。", {}).empty());
  EXPECT_EQ(key_sentences(std::string(160, 'x'), {}).size(), 1u);
}

TEST(MockText, PointLabelTable) {
  // The rows go from strong signs to weak ones: a bold label, the words before a cue such as 通过,
  // 应当 or 是, the words before a colon, then a repeated keyword. "xyz" offers none of these, so the
  // fallback is used, cut to eight characters.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"**梯度下降**：沿负梯度方向更新", "节", "梯度下降"},
      {"反向传播算法通过链式法则计算梯度", "节", "反向传播算法"},
      {"模型应当避免过拟合的发生", "节", "模型"},
      {"激活函数是非线性的变换", "节", "激活函数"},
      {"把握重点是学习的关键", "节", "把握重点"},  // a cue at the very start does not count
      {"过拟合：训练误差小测试误差大", "节", "过拟合"},
      {"machine learning machine", "节", "machine"},
      {"xyz", "一二三四五六七八九", "一二三四五六七八"},
  };
  for (const auto& [text, fallback, label] : cases) EXPECT_EQ(point_label(text, fallback), label) << text;
}

TEST(MockOutline, FallbackWithoutHeadings) {
  const std::vector<SourceDocument> sources = {doc(sentences("概念", 12))};
  const LibraryRecord o = mock_outline(sources, "主题", 12, 3);
  // Text without headings gets stock section names behind the topic. Twelve sentences over four
  // sections leave three points for each.
  EXPECT_EQ(section_names(o), (std::vector<std::string>{"主题 · 基础概念", "主题 · 核心原理", "主题 · 关键方法",
                                                        "主题 · 实践与考点"}));
  // Sections are grouped in twos, and a chapter takes the part of its first section's name after
  // the separator, hence 基础概念 and 关键方法.
  EXPECT_EQ(chapter_names(o), (std::vector<std::string>{"基础概念", "关键方法"}));
  // Dealt in turn: the first sentence goes to the first section, the second to the second.
  EXPECT_EQ(o.chapters[0].sections[0].points[0].text, "概念的第1条要点说明它的定义、条件与应用。");
  EXPECT_EQ(o.chapters[0].sections[1].points[0].text, "概念的第2条要点说明它的定义、条件与应用。");
  EXPECT_EQ(o.chapters[0].sections[0].points.size(), 3u);
  EXPECT_EQ(o.title, "主题");
  EXPECT_EQ(o.category, "通识 / 自主学习");
  EXPECT_EQ(o.description, "围绕「主题」自动整理的学习库，含 2 章、4 节，内容来自 1 个输入源。");
  ASSERT_EQ(o.plates.size(), 2u);

  // A smaller section limit gives fewer stock sections: 3 yields two and 6 yields three. With
  // three, the second chapter holds a single section, yet both chapter names stay as they were.
  EXPECT_EQ(section_names(mock_outline(sources, "主题", 3, 3)).size(), 2u);
  EXPECT_EQ(chapter_names(mock_outline(sources, "主题", 6, 3)), (std::vector<std::string>{"基础概念", "关键方法"}));
  EXPECT_EQ(section_names(mock_outline(sources, "主题", 6, 3)).size(), 3u);
}

TEST(MockOutline, HeadingsPickTheSectionLevel) {
  // Level two is chosen because it has two headings with enough text, while the lone level-one
  // title cannot divide the document. The five-hash line, the hash without a space and 第1章 with an
  // Arabic digit are read as body text, and the level-three heading stays inside 乙.
  const std::string md = "# 总标题\n## 甲\n" + sentences("甲", 3) + "\n##### 五级不是标题\n#无空格也不是\n第1章 数字也不是\n## 乙\n" +
                         sentences("乙", 3) + "\n### 乙下的小节\n" + sentences("丙", 3);
  const LibraryRecord o = mock_outline({doc(md)}, "主题", 12, 3);
  EXPECT_EQ(section_names(o), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(chapter_names(o), (std::vector<std::string>{"甲"}));

  // 第十二节 would strip to nothing, so the whole heading serves as the name. 第十三节 has a title behind
  // its number and loses both the number and the emphasis marks.
  const std::string chinese = "第十二节\n" + sentences("甲", 3) + "\n第十三节 **细则**\n" + sentences("乙", 3);
  EXPECT_EQ(section_names(mock_outline({doc(chinese)}, "主题", 12, 3)), (std::vector<std::string>{"第十二节", "细则"}));

  // Sections with a separator name their chapter by what follows it.
  const std::string named = "## 基础 · 定义\n" + sentences("甲", 3) + "\n## 进阶：方法\n" + sentences("乙", 3);
  // Both sections fall into one chapter, which is named by the first of them, so 方法 does not
  // appear as a chapter.
  EXPECT_EQ(chapter_names(mock_outline({doc(named)}, "主题", 12, 3)), (std::vector<std::string>{"定义"}));
}

// A heading's block becomes a section when its body, the lines joined without separator and
// trimmed, has at least 40 characters.
TEST(MockOutline, SectionBodiesAreMeasuredJoinedAndTrimmed) {
  const auto chars = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "字";
    return s;
  };
  struct Case {
    const char* name;
    std::string body;
    bool section;
  };
  // The bytes E3 80 80 are the ideographic space, which is trimmed at the ends like a blank or a
  // tab. The cut characters tell a count taken after joining from one taken line by line: 37 + 中
  // is 38 and fails, while a lead byte that finds no continuation still counts as one, so 38 + 1 +
  // 1 passes.
  const std::vector<Case> cases = {
      {"forty characters", chars(40), true},
      {"thirty-nine characters", chars(39), false},
      {"thirty-nine and trailing white space", chars(39) + "  \n\xE3\x80\x80\n\t", false},
      {"leading blank lines, then forty", "\n \n\xE3\x80\x80" + chars(40), true},
      {"white space inside counts", chars(38) + " x", true},
      {"line ends do not count", chars(20) + "\n" + chars(19), false},
      {"lines joined make forty", chars(20) + "\n" + chars(20), true},
      // A character cut by a line end is whole in the join: 38 + 中 + 字 is 40, not 41.
      {"a character cut by a line end", chars(38) + "\xE4\xB8\n\xAD字", true},
      {"a cut character reads as one", chars(37) + "\xE4\xB8\n\xAD", false},
      {"a lone lead at a line end", chars(38) + "\xE4\n字", true},
      {"a four-byte character cut by a line end", chars(37) + "\xF0\x9F\x98\n\x80字", false},
  };
  for (const Case& c : cases) {
    // Built without normalising, so the cut characters reach the outline as they are.
    SourceDocument d;
    // 乙 and 丙 have 60 characters each, so level two has usable sections in every case and the
    // presence of 甲 depends on its own body alone.
    d.text = "## 甲\n" + c.body + "\n## 乙\n" + sentences("乙", 3) + "\n## 丙\n" + sentences("丙", 3);
    const std::vector<std::string> names = section_names(mock_outline({d}, "主题", 12, 3));
    EXPECT_EQ(std::find(names.begin(), names.end(), "甲") != names.end(), c.section) << c.name;
  }
}

TEST(MockOutline, ThinSectionsGetExtensionPoints) {
  // The first body is exactly 40 characters, enough for a section but with two sentences to make
  // points from. The second has six, more than a section keeps.
  const std::string md = "## 1.1 甲\n" + sentences("甲", 2) + "\n## 1.2 乙\n" + sentences("乙", 6);
  const LibraryRecord o = mock_outline({doc(md)}, "主题", 12, 3);
  const SectionRecord& a = o.chapters[0].sections[0];
  ASSERT_EQ(a.points.size(), 3u);
  // The extension point is made from the first point and numbered from 1. That point is 20
  // characters long, so the cut at 40 leaves it whole here.
  EXPECT_EQ(a.points[2].text, "甲（延伸 1）：" + take_chars(a.points[0].text, 40) + " 的适用条件、判断依据与易错辨析。");
  EXPECT_EQ(a.points[2].weight, 4);
  EXPECT_EQ(o.chapters[0].sections[1].points.size(), 4u) << "a section keeps four points at most";
  EXPECT_EQ(a.summary, clean_snippet(a.points[0].text, 72));
}

TEST(OutlineFromJson, PresetChaptersAndDefaults) {
  // Covers what a hand-edited outline may contain: padded names, a blank point, a section without
  // a name, title in place of name, a weight given as a string and a chapter without sections. The
  // blank point, the nameless section and the empty chapter disappear and the rest is kept.
  const JsonValue preset = json_parse(R"({"chapters":[
      {"name":"  第一章  ","weight":5,"sections":[{"name":"节一","points":["要点一"," ","要点二"]},{"summary":"无名"},{"title":"节二","weight":"2"}]},
      {"name":"空章","sections":[]},
      {"title":"第二章","summary":"章摘要","sections":[{"name":"节三","summary":"节摘要"}]}]})")
                                .value();
  auto o = outline_from_json(preset, "主题");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(chapter_names(*o), (std::vector<std::string>{"第一章", "第二章"}));
  EXPECT_EQ(section_names(*o), (std::vector<std::string>{"节一", "节二", "节三"}));
  const SectionRecord& first = o->chapters[0].sections[0];
  EXPECT_EQ(first.summary, "节一 的核心知识。");
  ASSERT_EQ(first.points.size(), 2u);
  // Point weights fall with position among the points that remain: 要点二 is third in the list but
  // second after the blank is dropped, and so has 9.
  EXPECT_EQ(first.points[1].weight, 9);
  EXPECT_EQ(o->chapters[0].sections[1].weight, 2);
  EXPECT_EQ(o->chapters[0].weight, 5);
  // A section without points gets one made from its name and summary, so later steps have
  // something to ask about.
  EXPECT_EQ(o->chapters[1].sections[0].points[0].text, "**节三**：节摘要");
  EXPECT_EQ(o->chapters[0].summary, "节一 的核心知识。");
  EXPECT_EQ(o->title, "主题");
  EXPECT_EQ(o->description, "围绕「主题」整理的学习库。");
  EXPECT_EQ(o->plates.size(), 2u);

  // A chapter with a name but no sections is dropped, which leaves nothing, and that is reported
  // as an error and not as an empty outline.
  auto empty = outline_from_json(json_parse(R"({"chapters":[{"name":"只有章"}]})").value(), "主题");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "LA011");
  EXPECT_EQ(empty.error().message, "目录为空：请至少保留一章并填写小节名称");
  EXPECT_EQ(empty.error().hint, "回到目录步骤补全章节与小节后再生成");
}

// Outlines up to the limit are taken; one section or one point more is refused, naming both.
TEST(OutlineFromJson, RefusesOutlinesPastTheSizeLimit) {
  // Builds a single chapter with the given number of sections, each with the same number of
  // points, so the total of points is the product of the two arguments.
  const auto preset = [](std::size_t sections, std::size_t points_each) {
    JsonValue list = JsonValue::array();
    for (std::size_t i = 0; i < sections; ++i) {
      JsonValue points = JsonValue::array();
      for (std::size_t p = 0; p < points_each; ++p) points.push("要点" + std::to_string(p));
      JsonValue s = JsonValue::object();
      json_set(s, "name", "节" + std::to_string(i));
      json_set(s, "points", std::move(points));
      list.push(std::move(s));
    }
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", "章");
    json_set(ch, "sections", std::move(list));
    JsonValue chapters = JsonValue::array();
    chapters.push(std::move(ch));
    JsonValue o = JsonValue::object();
    json_set(o, "chapters", std::move(chapters));
    return o;
  };
  EXPECT_TRUE(outline_from_json(preset(kMaxOutlineSections, 1), "主题").ok());
  // The limit on points applies to the sum over the sections: ten sections of 10000 points make
  // exactly 100000 and are accepted.
  EXPECT_TRUE(outline_from_json(preset(10, kMaxOutlinePoints / 10), "主题").ok());
  // Each row breaks one limit and keeps within the other. The first has one point per section, so
  // both counts in its message read 10001.
  const struct {
    std::size_t sections, points_each;
    const char* message;
  } cases[] = {
      {kMaxOutlineSections + 1, 1, "目录过大：共 10001 个小节、10001 个知识点、0 个知识板块，上限为 10000 个小节、100000 个知识点、10000 个知识板块"},
      {1, kMaxOutlinePoints + 1, "目录过大：共 1 个小节、100001 个知识点、0 个知识板块，上限为 10000 个小节、100000 个知识点、10000 个知识板块"},
  };
  for (const auto& c : cases) {
    auto o = outline_from_json(preset(c.sections, c.points_each), "主题");
    ASSERT_FALSE(o.ok()) << c.message;
    EXPECT_EQ(o.error().code, "LA009");
    EXPECT_EQ(o.error().message, c.message);
    EXPECT_EQ(o.error().hint, "精简目录（合并小节、删减知识点或知识板块）后再生成");
  }
}

TEST(BuildPlates, PointsNeighboursAndIdentity) {
  // The first two chapters have sections and the last three have none, which covers neighbours
  // inside a chapter, across chapters and at a gap.
  std::vector<ChapterRecord> chapters(5);
  chapters[0].name = "第一章 基础";
  chapters[0].summary = "基础摘要";
  chapters[0].sections = {SectionRecord{"1.1 定义", "", {{"定义是指明确含义", 3}}, {}, 3},
                          SectionRecord{"1.2 性质", "", {{"性质：稳定", 3}}, {}, 3}};
  chapters[1].name = "Chapter Two";
  chapters[1].sections = {SectionRecord{"2.1 应用", "", {{"应用广泛", 3}}, {}, 3}};
  for (int i = 2; i < 5; ++i) chapters[i].name = "章" + std::to_string(i);
  const std::vector<PlateRecord> plates = build_plates(chapters);
  ASSERT_EQ(plates.size(), 5u);
  // Each point names the section that comes next. 性质 is the last in its chapter, so its neighbour
  // is the first section of the following chapter.
  EXPECT_EQ(plates[0].points, (std::vector<std::string>{"**定义**：定义是指明确含义（关联：定义 → 性质）",
                                                        "**性质**：性质：稳定（关联：性质 → 应用）"}));
  // The following chapter has no sections, so the relation falls back to 综合应用.
  EXPECT_EQ(plates[1].points[0], "**应用广泛**：应用广泛（关联：应用 → 综合应用）");
  EXPECT_EQ(plates[0].name, "基础");
  EXPECT_EQ(plates[0].lead, "基础摘要");
  EXPECT_EQ(plates[0].exam, (std::vector<std::string>{"定义 · 高频考点", "性质 · 高频考点"}));
  EXPECT_EQ(plates[0].chapters, std::vector<std::string>{"第一章 基础"});
  // A Chinese name leaves nothing for a readable identifier, so its id is the plate's position
  // plus the first eight hex digits of the name's hash. An ASCII name becomes a lower-case slug
  // instead.
  EXPECT_EQ(plates[0].id, "plate1-" + sha1_hex("第一章 基础").substr(0, 8));
  EXPECT_EQ(plates[1].id, "chapter-two");
  // Colours repeat: the fifth plate wears the first one's again, while direct neighbours differ.
  EXPECT_EQ(plates[4].color, plates[0].color);
  EXPECT_NE(plates[1].color, plates[0].color);
  EXPECT_EQ(plates[2].points, std::vector<std::string>{"**章2**：核心概念与关联。"});
  EXPECT_EQ(plates[2].lead, "章2 的核心概念与关联。");
}

TEST(Allocation, LargestRemainderAndCounts) {
  using V = std::vector<std::uint64_t>;
  // Each share is rounded down to 3, and the one left over goes to the earliest entry because the
  // remainders tie.
  EXPECT_EQ(allocate_by_weight(10, {3, 3, 3}), (V{4, 3, 3}));
  // The exact shares are 5/6 and 25/6, rounded down to 0 and 4. The remaining unit goes to the
  // larger remainder, 5/6, and gives 1 and 4.
  EXPECT_EQ(allocate_by_weight(5, {1, 5}), (V{1, 4}));
  EXPECT_EQ(allocate_by_weight(0, {2, 4}), (V{0, 0}));
  EXPECT_EQ(allocate_by_weight(7, {0, 9}), (V{1, 6}));  // weights are clamped to 1..5 first
  EXPECT_EQ(allocate_by_weight(3, {}), V{});
  const V huge = allocate_by_weight(UINT64_MAX, {5, 5});
  EXPECT_EQ(huge[0] + huge[1], UINT64_MAX) << "no overflow of total × weight";

  std::vector<ChapterRecord> chapters(3);
  chapters[0].sections = {SectionRecord{"a", "", {}, {}, 1}, SectionRecord{"b", "", {}, {}, 5}};
  chapters[2].sections = {SectionRecord{"c", "", {}, {}, 3}};
  // Without a total, three sections at three questions each make 9, which weights 1, 5 and 3
  // divide without remainder. A chapter without sections keeps an empty list, so the result still
  // lines up with the chapters by index.
  EXPECT_EQ(question_counts(chapters, std::nullopt, 3), (std::vector<V>{{1, 5}, {}, {3}}));
  EXPECT_EQ(question_counts(chapters, std::uint64_t{9}, 3), (std::vector<V>{{1, 5}, {}, {3}}));
  // The total is shared over the sections of the whole library and not chapter by chapter: 2/9,
  // 10/9 and 6/9 round down to 0, 1 and 0, and the unit left goes to the third.
  EXPECT_EQ(question_counts(chapters, std::uint64_t{2}, 3), (std::vector<V>{{0, 1}, {}, {1}}));
  chapters[0].weight = 1;
  chapters[1].weight = 5;
  // Cases are shared by chapter weight, so the second chapter receives three although it has no
  // sections.
  EXPECT_EQ(case_counts(chapters, 6), (V{1, 3, 2}));
}

// Sections are added in the order given, and that order matters: the index reports facts and
// origins by first occurrence.
MockFacts facts_of(const std::vector<SectionRecord>& sections) {
  MockFacts facts;
  for (const SectionRecord& s : sections) facts.add(s);
  return facts;
}

TEST(MockQuestions, SinglesAndJudgesFromPoints) {
  const SectionRecord other{"2.1 其他", "", {{"其他小节的第一条说法", 3}, {"其他小节的第二条说法", 3}}, {}, 3};
  // One point allows one question although three are asked for. The other section supplies two
  // wrong options, so the third has to be a made-up filler, numbered 3.
  SectionRecord one{"1.1 本节", "", {{"**核心**：唯一要点的**内容**（关联：本节 → 其他）", 8}}, {}, 3};
  std::vector<QuestionRecord> qs = mock_questions(one, facts_of({one, other}), 3);
  ASSERT_EQ(qs.size(), 1u);
  const QuestionRecord& q = qs[0];
  EXPECT_EQ(q.type, "single");
  EXPECT_EQ(q.stem, "关于「本节」，下列说法正确的是？");
  ASSERT_EQ(q.options.size(), 4u);
  ASSERT_EQ(q.answer.size(), 1u);
  // The point's bold label and relation note are not carried into what the learner reads.
  EXPECT_EQ(q.options[q.answer[0][0] - 'A'], "核心：唯一要点的内容");
  // The place of the right answer varies with a hash, so the options are sorted before comparison,
  // and the check above finds the right one through its letter.
  std::vector<std::string> sorted = q.options;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"其他小节的第一条说法", "其他小节的第二条说法", "核心：唯一要点的内容",
                                              "该说法只适用于与「本节」无关的场景（干扰项 3）"}));
  EXPECT_EQ(q.difficulty, "易");
  EXPECT_EQ(q.tags, (std::vector<std::string>{"本节", "核心"}));
  EXPECT_EQ(q.analysis, "原文依据：核心：唯一要点的内容");

  // Judges agree with themselves whichever way the hash falls.
  SectionRecord many{"本节", "", {}, {}, 3};
  // Twenty points give the hash enough chances to produce both true and borrowed statements. The
  // count of borrowed ones below keeps the loop from passing without having seen any.
  for (int i = 0; i < 20; ++i) many.points.push_back({"本节要点第" + std::to_string(i) + "条", 3});
  int borrowed = 0;
  for (const QuestionRecord& j : mock_questions(many, facts_of({many, other}), 20)) {
    if (j.type != "judge") continue;
    const bool true_statement = j.answer == std::vector<std::string>{"正确"};
    EXPECT_EQ(true_statement, j.analysis == "原文在「本节」中给出了该表述。") << j.stem;
    if (!true_statement) {
      ++borrowed;
      EXPECT_EQ(j.analysis, "该表述来自「其他」，不能归入「本节」。");
      EXPECT_NE(j.stem.find("其他小节的"), std::string::npos);
    }
  }
  EXPECT_GT(borrowed, 0);
  EXPECT_EQ(mock_questions(many, facts_of({many}), 0).size(), 0u);

  // A judge stem states the point as plain text, whichever statement it borrows.
  SectionRecord marked{"本节", "", {}, {}, 3};
  for (int i = 0; i < 8; ++i) marked.points.push_back({"**术语" + std::to_string(i) + "**：说明（关联：甲 → 乙）", 3});
  for (const QuestionRecord& j : mock_questions(marked, facts_of({marked, other}), 8)) {
    EXPECT_EQ(j.stem.find("**"), std::string::npos) << j.stem;
    EXPECT_EQ(j.stem.find("关联"), std::string::npos) << j.stem;
    for (const std::string& o : j.options) EXPECT_EQ(o.find("**"), std::string::npos) << o;
  }
}

// The index answers what a walk over every other section's points would: outlines drawn from
// small pools of names and texts, so that both repeat, against that walk.
TEST(MockFacts, AgreesWithAWalkOverTheOtherSections) {
  // The seed is fixed, and values are taken by remainder instead of through a distribution, whose
  // results differ between standard libraries.
  std::mt19937 rng(27);
  for (int round = 0; round < 200; ++round) {
    std::vector<SectionRecord> sections(1 + rng() % 12);
    for (SectionRecord& s : sections) {
      s.name = "节" + std::to_string(rng() % 4);
      // "**点1**" states what "点1" states: two texts, one option fact.
      for (std::size_t i = rng() % 4; i > 0; --i)
        s.points.push_back({(rng() % 3 ? "点" : "**点") + std::to_string(rng() % 6) + (rng() % 3 ? "" : "**"), 3});
    }
    const MockFacts facts = facts_of(sections);
    // Names are drawn from 节0 to 节3, so 节9 matches no section and the walk leaves nothing out.
    for (const std::string own : {"节0", "节1", "节9"}) {
      std::vector<std::pair<std::string, std::string>> outside;  // text, section
      for (const SectionRecord& s : sections)
        if (s.name != own)
          for (const KnowledgePoint& p : s.points) outside.emplace_back(p.text, s.name);
      std::vector<std::string> walked;
      facts.for_each_fact_outside(own, [&](std::string_view t) {
        walked.emplace_back(t);
        return true;
      });
      std::vector<std::string> met;  // each option fact where the walk first meets it
      for (const auto& f : outside)
        if (std::find(met.begin(), met.end(), option_fact(f.first)) == met.end()) met.push_back(option_fact(f.first));
      EXPECT_EQ(walked, met) << round << " " << own;
      std::size_t stopped = 0;
      // Returning false ends the walk. The callback does so on its second call, so it runs twice,
      // or less often when fewer facts exist.
      facts.for_each_fact_outside(own, [&](std::string_view) { return ++stopped < 2; });
      EXPECT_EQ(stopped, std::min<std::size_t>(met.size(), 2)) << "the walk ends when asked";

      // 点7 is outside the pool of 点0 to 点5, so excluding it removes nothing. Exclusion compares
      // the raw text: for 点3, a statement "**点3**" remains a candidate.
      for (const std::string point : {"点0", "点3", "点7"}) {
        std::vector<std::string> candidates;
        for (const auto& f : outside)
          if (f.first != point) candidates.push_back(f.first);
        for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{rng()}, std::uint64_t{UINT32_MAX}}) {
          // Repeated texts stay in the list, so a text stated twice is twice as likely to be
          // picked. With seven candidates, UINT32_MAX selects index 3. With none, the point itself
          // comes back.
          const std::string expected = candidates.empty() ? point : candidates[h % candidates.size()];
          // The origin is the first outside section that states the text, even when the index fell
          // on a later repetition. It stays empty if no outside section states it.
          std::string origin;
          for (const auto& f : outside)
            if (f.first == expected) {
              origin = f.second;
              break;
            }
          const MockFacts::Borrowed got = facts.borrow(own, point, h);
          EXPECT_EQ(got.text, expected) << round << " " << own << " " << point << " " << h;
          EXPECT_EQ(got.origin, origin) << round << " " << own << " " << point << " " << h;
        }
      }
    }
  }
}

TEST(MockCases, FromSectionsOrTheChapterItself) {
  // A chapter without sections is its own subject: its name without the number gives the titles,
  // numbered from 1, and its summary serves as the basis of the answers.
  ChapterRecord bare;
  bare.name = "第二章 风险";
  bare.summary = "风险管理";
  const std::vector<CaseRecord> own = mock_cases(bare, 2, "");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].title, "风险案例1");
  EXPECT_EQ(own[1].title, "风险案例2");
  EXPECT_EQ(own[0].sub_questions.size(), 2u);
  EXPECT_EQ(own[0].sub_questions[0].answer, "风险管理。据此可确定本案例的结论。");
  EXPECT_TRUE(mock_cases(bare, 0, "").empty());

  ChapterRecord ch;
  ch.name = "章";
  ch.summary = "摘要";
  // Two points let the test see where each goes: the first becomes the premise and the second the
  // constraint in the analysis, and the answer joins both. The bold marks and the relation note
  // are gone from all three places.
  ch.sections = {SectionRecord{"1.1 识别", "", {{"**识别**：先找出风险（关联：识别 → 评估）", 3}, {"评估要量化", 3}}, {}, 3}};
  const CaseRecord c = mock_cases(ch, 1, "板块甲")[0];
  EXPECT_EQ(c.category, "板块甲");
  EXPECT_EQ(c.quick_note, "识别场景 → 确认识别 → 比对约束 → 给出结论");
  EXPECT_EQ(c.material, "【背景】摘要。本案例围绕「识别」展开，需要在给定约束下判断「识别」的适用条件。\n【场景】资料给出了「识别」的原则与要点，"
                        "但实际执行中出现边界情形：条件相互冲突，需要依据「识别」逐项核对后给出结论。");
  EXPECT_EQ(c.analysis, "【分析过程】\n1. 先确认前提：识别：先找出风险\n2. 再比对约束：评估要量化\n3. 最后核对结论是否满足「识别」的要求。\n"
                        "【结论总结】应按「识别」的定义先判断适用边界，再用材料中的事实逐条验证，最后给出可执行的结论。");
  EXPECT_EQ(c.sub_questions[0].answer, "识别：先找出风险；评估要量化。据此可确定本案例的结论。");
}

}  // namespace
}  // namespace la
