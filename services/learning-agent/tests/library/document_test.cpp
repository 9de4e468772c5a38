/*
 * Builds small libraries in memory, turns them into the JSON document and checks what other steps
 * depend on: ids that stay the same between runs, figure names that can be recognised again, the
 * place of cases, and a fingerprint that follows content only. The helper functions fill in
 * complete records, so a test sets just the fields it is about. Members are read back by key, and
 * in two tests their order is checked as well.
 */
#include "library/document.h"

#include <gtest/gtest.h>

#include "library/library_counts.h"

namespace la {
namespace {

// Everything but the stem and tags is fixed, so two calls with the same stem give identical
// records, and a difference between their ids can come only from their position.
QuestionRecord judge(std::string stem, std::vector<std::string> tags = {}) {
  QuestionRecord q;
  q.type = "judge";
  q.stem = std::move(stem);
  q.answer = {"正确"};
  q.analysis = "因为";
  q.difficulty = "中";
  q.tags = std::move(tags);
  return q;
}

// Two sub-questions are the least that can show numbering past the first one.
CaseRecord a_case(std::string title) {
  CaseRecord c;
  c.title = std::move(title);
  c.material = "材料";
  c.analysis = "分析";
  c.difficulty = "中";
  c.sub_questions = {{"问一", "答一", "析一"}, {"问二", "答二", "析二"}};
  return c;
}

PackageMeta meta() {
  PackageMeta m;
  m.slug = "demo";
  m.title = "演示";
  m.version = "1.0.0";
  m.tags = {"t"};
  return m;
}

// The reference leads into v, so the document must outlive it; chained calls are fine as long as
// the document itself is a named variable.
const JsonArray& arr(const JsonValue& v, std::string_view key) { return json_get(v, key)->as_array(); }

TEST(StableIds, CountersAfterTakenHashes) {
  StableIds ids;
  // The id is q_ followed by ten characters derived from the key. A key claimed again gets the
  // same id with a counter starting at 2, so the object must be kept for as long as ids have to be
  // unique.
  const std::string first = ids.claim("k");
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(first.substr(0, 2), "q_");
  EXPECT_EQ(ids.claim("k"), first + "2");
  EXPECT_EQ(ids.claim("k"), first + "3");
  EXPECT_NE(ids.claim("other"), first);
}

TEST(FigureNames, TheNamesMadeAreRecognisedAndNothingElse) {
  // Numbers on both sides of the two-digit padding are used, since 1 is written 01 while 123 and
  // 100 run to three digits and must still be recognised.
  for (const std::string& made : {plate_figure_name(1), plate_figure_name(123), case_figure_name(2, 10),
                                  question_figure_name(1, 2, 3), question_figure_name(100, 1, 99)})
    EXPECT_TRUE(is_figure_file_name(made)) << made;
  // Near misses: a number without padding, another extension, a leading dot, a trailing suffix,
  // too few or too many numbers, a non-digit, an empty number and a capital letter.
  for (const char* other : {"plate-1.svg", "plate-01.png", "plate-01.svg.bak", ".plate-01.svg", "plate-01-02.svg",
                            "case-01.svg", "q-01-02.svg", "q-01-02-03-04.svg", "q-01-02-0x.svg", "plate-.svg",
                            "photo.svg", "q-01--02-03.svg", "Plate-01.svg", ".plate-01.svg.tmp-1-0"})
    EXPECT_FALSE(is_figure_file_name(other)) << other;
}

TEST(LibraryDocument, QuestionsIdsTagsAndFigures) {
  LibraryRecord lib;
  ChapterRecord ch;
  ch.name = "第一章";
  SectionRecord sec;
  sec.name = "节";
  sec.questions = {judge("同一题干"), judge("同一题干"), judge("四个标签", {"a", "b", "c", "d"}),
                   judge("三个标签", {"a", "第一章", "c"}), judge("有图")};
  // The figure has to be set before the section is pushed, because push_back stores a copy.
  // Chapter 1, section 1, question 5, all counted from one, give the name q-01-01-05.svg.
  sec.questions[4].figure = FigureSpec{FigureSpec::Kind::flow, "", {"x"}, {}, {}};
  ch.sections.push_back(sec);
  lib.chapters.push_back(ch);
  const JsonValue doc = library_document(lib, meta(), "2024-01-01T00:00:00Z");

  const JsonArray& qs = arr(arr(arr(doc, "chapters")[0], "sections")[0], "questions");
  ASSERT_EQ(qs.size(), 5u);
  // The same question at another position is another question.
  EXPECT_NE(json_as_str(json_get(qs[0], "id")), json_as_str(json_get(qs[1], "id")));
  auto tags = [&](std::size_t i) { return json_to_string(*json_get(qs[i], "tags")); };
  // A question without tags receives the chapter name. The lists of three and four tags below come
  // through unchanged, and the one that already holds the chapter name does not get it twice.
  EXPECT_EQ(tags(0), R"(["第一章"])");
  EXPECT_EQ(tags(2), R"(["a","b","c","d"])");
  EXPECT_EQ(tags(3), R"(["a","第一章","c"])");
  EXPECT_EQ(json_as_str(json_get(qs[4], "stem")), "有图 ![](resources/images/q-01-01-05.svg)");

  // Joining the keys checks their order as well as their presence. There is no figure member here;
  // a question's picture is appended to its stem as a Markdown image.
  std::string keys;
  for (const JsonMember& m : qs[0].as_object()) keys += std::string(m.key) + ",";
  EXPECT_EQ(keys, "id,type,title,stem,material,options,answer,analysis,note,difficulty,tags,source,score,");

  // Regenerating an unchanged library gives the same ids.
  EXPECT_EQ(json_to_string(*json_get(library_document(lib, meta(), "later"), "chapters")),
            json_to_string(*json_get(doc, "chapters")));
}

TEST(LibraryDocument, CasesJoinTheLastSectionOrTheirOwn) {
  LibraryRecord lib;
  ChapterRecord with_sections;
  with_sections.name = "甲";
  // The second section is left empty, so finding exactly one entry there shows that the case went
  // to the last section and not to the one with a question.
  with_sections.sections = {SectionRecord{"一", "", {}, {judge("q")}, 3}, SectionRecord{"二", "", {}, {}, 3}};
  with_sections.cases = {a_case("案一")};
  ChapterRecord only_cases;
  only_cases.name = "乙";
  only_cases.cases = {a_case("案二")};
  only_cases.cases[0].figure = FigureSpec{FigureSpec::Kind::table, "", {}, {"c"}, {}};
  lib.chapters = {with_sections, only_cases};
  const JsonValue doc = library_document(lib, meta(), "t");
  const JsonArray& chapters = json_get(doc, "chapters")->as_array();

  const JsonArray& sections = json_get(chapters[0], "sections")->as_array();
  ASSERT_EQ(sections.size(), 2u);
  const JsonArray& last = json_get(sections[1], "questions")->as_array();
  ASSERT_EQ(last.size(), 1u);
  const JsonValue& kase = last[0];
  EXPECT_EQ(json_as_str(json_get(kase, "type")), "case");
  // A case carries its answers in the sub-questions, so its own answer is null. Its figure is a
  // separate member, an empty string when there is none.
  EXPECT_TRUE(json_get(kase, "answer")->is_null());
  EXPECT_EQ(json_as_str(json_get(kase, "figure")), "");
  EXPECT_EQ(json_as_str(json_get(kase, "categoryLabel")), "甲");
  const std::string id = *json_as_str(json_get(kase, "id"));
  // A sub-question's id is the case's id plus its position counted from one, so index 1 ends in
  // _2.
  EXPECT_EQ(json_as_str(json_get(json_get(kase, "subQuestions")->as_array()[1], "id")), id + "_2");

  const JsonArray& own = json_get(chapters[1], "sections")->as_array();
  // A chapter without sections gets one made for its cases. The figure name below counts chapter
  // 2, case 1.
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(json_as_str(json_get(own[0], "name")), "案例精析");
  EXPECT_EQ(json_as_str(json_get(json_get(own[0], "questions")->as_array()[0], "figure")),
            "resources/images/case-02-01.svg");
}

TEST(LibraryDocument, MetaAndPlatesLeaveTheFingerprintToContent) {
  LibraryRecord lib;
  lib.plates = {PlateRecord{"p1", "板块", "#4263eb", "导语", {"a", "b", "c"}, {"考点"}, {"第一章"}}};
  const JsonValue a = library_document(lib, meta(), "2024-01-01T00:00:00Z");
  // Title and build time both differ between the two documents, yet the fingerprints must match:
  // rebuilding or renaming a package is not a change of content.
  PackageMeta other = meta();
  other.title = "另一个标题";
  const JsonValue b = library_document(lib, other, "2025-06-01T12:00:00Z");
  EXPECT_EQ(content_fingerprint(a), content_fingerprint(b));

  const JsonValue& plate = json_get(*json_get(a, "knowledge"), "plates")->as_array()[0];
  EXPECT_EQ(json_as_str(json_get(plate, "diagram")), "resources/images/plate-01.svg");
  // The note is put together from the plate's title and the length of its list of points, here a,
  // b and c.
  EXPECT_EQ(json_as_str(json_get(plate, "diagramNote")), "板块 的结构关系示意，共 3 个要点。");
  const JsonValue& m = *json_get(a, "meta");
  std::string keys;
  for (const JsonMember& member : m.as_object()) keys += std::string(member.key) + ",";
  EXPECT_EQ(keys, "slug,title,subject,category,rights,license,version,updated,language,exam,year,author,tags,"
                  "description,sourceFile,builtAt,assets,");
  EXPECT_EQ(json_as_str(json_get(m, "builtAt")), "2024-01-01T00:00:00Z");
}

}  // namespace
}  // namespace la
