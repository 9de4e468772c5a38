/*
 * Checks the path of a model's question answer: one raw question is repaired or rejected, a whole
 * answer is merged into the chapter outline, and the outline is then topped up or cut to the
 * planned counts. The request side, a job's user object and its token limit, is compared with
 * exact values. Merging and topping up change the chapters in place and count what they did in a
 * report object, so the tests read both afterwards. Small builders supply questions that pass the
 * checks, which leaves one deviation per row to explain a result.
 */
#include "generate/model/model_questions.h"

#include <gtest/gtest.h>

#include "generate/mock/mockgen.h"

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }
// Member order matters to the model and to readers of the report.
std::string in_order(const JsonValue& v) { return json_to_string(v, kJsonCompactInOrder); }

// Long enough, and different enough from the stems used here, that check_question does not take it
// for an empty shell. It is pasted unescaped into JSON text, so it must hold no double quote or
// backslash.
const std::string kAnalysis = "先看结论：该说法成立，因为协议规定了三次握手，这与其他选项描述的场景不同。";

// The members are a raw JSON fragment appended after stem and analysis. The comma is added only
// when there is a fragment, because a trailing comma would make the object invalid.
JsonValue question(std::string_view members) {
  return parse(std::string("{\"stem\":\"TCP 建立连接需要几次握手？\",\"analysis\":\"") + kAnalysis + "\"" +
               (members.empty() ? "" : ",") + std::string(members) + "}");
}

TEST(ModelQuestions, KindAnswerAndOptionRepairs) {
  struct Case {
    std::string members;
    std::string type;
    std::vector<std::string> answer;
    std::vector<std::string> options;
  };
  // The options expected once leading labels such as "A. ", "b、", "C：" and "D)" are removed. "I.
  // 两次" in a later row keeps its start, so not every letter with a dot counts as a label.
  const std::vector<std::string> abcd = {"一次", "两次", "三次", "四次"};
  // Answer letters are upper-cased, sorted and made unique: "ca" gives A, C and D, B, D gives B,
  // D. An unusable single answer falls back to A, and a multiple question with one letter gets A,
  // B. Options lose repeats and end up as exactly four, filled from stock sentences not yet
  // present or cut after the fourth. Judge answers ignore case, spacing and punctuation. "不对" must
  // read as wrong although it contains "对", and a missing answer is also wrong.
  const std::vector<Case> cases = {
      {R"("type":"single","options":["A. 一次","b、两次","C：三次","D)四次"],"answer":"c")", "single", {"C"}, abcd},
      {R"("type":"单选","options":["一次","两次","三次","四次"],"answer":"xyz")", "single", {"A"}, abcd},
      {R"("type":"MULTIPLE","options":["一次","两次","三次","四次"],"answer":"C")", "multiple", {"A", "B"}, abcd},
      {R"("type":"多选题","options":["一次","两次","三次","四次"],"answer":"ca")", "multiple", {"A", "C"}, abcd},
      {R"("type":"multiple","options":["一次","两次","三次","四次"],"answer":["D","B","D"])", "multiple", {"B", "D"}, abcd},
      {R"("type":"single","options":["一次","一次","I. 两次"],"answer":"B")", "single", {"B"},
       {"一次", "I. 两次", "该说法只适用于与本节无关的场景", "所有情况下都不需要验证前提条件"}},
      {R"("type":"single","options":["该说法只适用于与本节无关的场景","所有情况下都不需要验证前提条件","与本节讨论的主题没有直接关系"],"answer":"A")",
       "single", {"A"},
       {"该说法只适用于与本节无关的场景", "所有情况下都不需要验证前提条件", "与本节讨论的主题没有直接关系",
        "仅适用于历史版本，当前已不再使用"}},
      {R"("type":"single","options":["该说法只适用于与本节无关的场景","所有情况下都不需要验证前提条件","与本节讨论的主题没有直接关系","仅适用于历史版本，当前已不再使用","五"],"answer":"A")",
       "single", {"A"},
       {"该说法只适用于与本节无关的场景", "所有情况下都不需要验证前提条件", "与本节讨论的主题没有直接关系",
        "仅适用于历史版本，当前已不再使用"}},
      {R"("type":"single","answer":"B")", "single", {"B"},
       {"该说法只适用于与本节无关的场景", "所有情况下都不需要验证前提条件", "与本节讨论的主题没有直接关系",
        "仅适用于历史版本，当前已不再使用"}},
      {R"("type":"judge","answer":["YES。"])", "judge", {"正确"}, {}},
      {R"("type":"判断","answer":"对！")", "judge", {"正确"}, {}},
      {R"("type":"True/False","answer":["t"])", "judge", {"正确"}, {}},
      {R"("type":"judge","answer":["√ . "])", "judge", {"正确"}, {}},
      {R"("type":"judge","answer":["不对"])", "judge", {"错误"}, {}},
      {R"("type":"judge","answer":["错误"])", "judge", {"错误"}, {}},
      {R"("type":"judge")", "judge", {"错误"}, {}},
  };
  for (const Case& c : cases) {
    const CheckedQuestion q = check_question(question(c.members), "握手");
    // Stops the test at the first question not kept, since the repaired fields below are compared
    // only for kept ones.
    ASSERT_EQ(q.verdict, QuestionVerdict::kept) << c.members;
    EXPECT_EQ(q.question.type, c.type) << c.members;
    EXPECT_EQ(q.question.answer, c.answer) << c.members;
    EXPECT_EQ(q.question.options, c.options) << c.members;
  }
}

TEST(ModelQuestions, FieldsDefaultsAndJudgePrefix) {
  const CheckedQuestion q = check_question(
      parse(R"({"type":"judge","stem":"判断： TCP 是面向连接的|协议","answer":"正确","difficulty":"简单",
                "tags":["  ","传输层","一二三四五六七八九十一二三四五六七八九十一","b","c","d"],
                "figure":{"kind":"flow","items":["a","b"]}})"),
      "传输层协议");
  // The stem loses its "判断：" prefix and its bar becomes a space. With no analysis given, a default
  // naming the second argument is filled in, and the question is still kept. The long tag has 21
  // characters and is cut to 19 plus the ellipsis, and "d" falls away as the fifth tag that is not
  // blank.
  ASSERT_EQ(q.verdict, QuestionVerdict::kept);
  EXPECT_EQ(q.question.stem, "TCP 是面向连接的 协议");
  EXPECT_EQ(q.question.analysis, "本题考察「传输层协议」的核心表述，请结合本节知识点理解。");
  EXPECT_EQ(q.question.difficulty, "易");
  // Blank tags are not among the first four.
  EXPECT_EQ(q.question.tags, (std::vector<std::string>{"传输层", "一二三四五六七八九十一二三四五六七八九…", "b", "c"}));
  ASSERT_TRUE(q.question.figure);
  EXPECT_EQ(q.question.figure->items.size(), 2u);

  // "较难" counts as hard because it contains "难". The English "hard" and the empty string are not
  // recognised and give the middle level.
  const std::vector<std::pair<std::string, std::string>> difficulty = {{"难", "难"}, {"较难", "难"}, {"易", "易"},
                                                                      {"中等", "中"}, {"hard", "中"}, {"", "中"}};
  for (const auto& [in, out] : difficulty)
    EXPECT_EQ(check_question(question("\"difficulty\":\"" + in + "\""), "x").question.difficulty, out) << in;
  // Without tags the second argument becomes the only one.
  EXPECT_EQ(check_question(question(""), "路由选择").question.tags, std::vector<std::string>{"路由选择"});
}

TEST(ModelQuestions, ShellsAndEmptyStems) {
  // A shell is a stem that states nothing of its own, an analysis equal to the stem once
  // punctuation and spacing are stripped, or one that is too short: 7 characters fail here and 13
  // pass. A missing or blank stem is reported as no_stem even though the analysis "x" would be too
  // short as well.
  const std::vector<std::pair<std::string, QuestionVerdict>> cases = {
      {R"({"stem":"以下说法正确的是","analysis":")" + kAnalysis + "\"}", QuestionVerdict::shell},
      {R"({"stem":"关于协议，以上都对吗","analysis":")" + kAnalysis + "\"}", QuestionVerdict::shell},
      {R"({"stem":"TCP 是面向连接的协议。","analysis":"TCP，是面向连接的协议？"})", QuestionVerdict::shell},
      {R"({"stem":"TCP 是面向连接的协议","analysis":"因为它需要握手"})", QuestionVerdict::shell},  // 7 characters
      {R"({"stem":"TCP 是面向连接的协议","analysis":"因为它需要三次握手才能通信"})", QuestionVerdict::kept},
      {R"({"stem":"   ","analysis":"x"})", QuestionVerdict::no_stem},
      {R"({"analysis":"x"})", QuestionVerdict::no_stem},
      {R"("not an object")", QuestionVerdict::no_stem},
  };
  for (const auto& [text, verdict] : cases) EXPECT_EQ(check_question(parse(text), "x").verdict, verdict) << text;
}

// Chapter and section names carry numbering such as "第一章" and "1.1", so answers that use the bare
// names can only match through the stripped forms. The first chapter has two sections and the
// second has one, which decides what an empty section name can mean.
std::vector<ChapterRecord> outline() {
  std::vector<ChapterRecord> chapters(2);
  chapters[0].name = "第一章 传输层";
  chapters[0].sections = {SectionRecord{"1.1 TCP", "s", {{"**TCP**：面向连接", 0}}, {}, 3},
                          SectionRecord{"1.2 UDP", "s", {{"**UDP**：无连接", 0}}, {}, 3}};
  chapters[1].name = "第二章 网络层";
  chapters[1].sections = {SectionRecord{"2.1 IP 地址", "s", {{"**IP**：地址", 0}}, {}, 3}};
  return chapters;
}

std::string good(std::string_view stem) {
  return std::string(R"({"type":"judge","answer":"对","stem":")") + std::string(stem) + R"(","analysis":")" + kAnalysis + "\"}";
}

TEST(ModelQuestions, MergeFindsChapterAndSection) {
  std::vector<ChapterRecord> chapters = outline();
  JsonValue report = JsonValue::object();
  // q1 finds its place by bare chapter and section names, and q3 although its chapter name has
  // "（续）" added. An empty section name is accepted for 网络层, which has one section, but is
  // ambiguous in 传输层, which has two, so that question is dropped, as is the one for the unknown
  // section QUIC.
  const JsonValue answer = parse(std::string(R"({"sections":[
    {"chapter":"网络层","section":"IP 地址","questions":[)") + good("q1") + R"(]},
    {"chapter":"","section":"UDP","questions":[)" + good("q2") + R"(]},
    {"chapter":"第一章 传输层（续）","section":"TCP","questions":[)" + good("q3") + "," +
      R"({"stem":"以下说法正确的是","analysis":")" + kAnalysis + R"("}]},
    {"chapter":"网络层","section":"","questions":[)" + good("q4") + R"(]},
    {"chapter":"传输层","section":"","questions":[)" + good("dropped") + R"(]},
    {"chapter":"传输层","section":"QUIC","questions":[)" + good("dropped") + R"(]},
    "junk"
  ]})");
  merge_question_answer(answer, chapters, 0, {}, report);
  auto stems = [](const SectionRecord& s) {
    std::vector<std::string> out;
    for (const QuestionRecord& q : s.questions) out.push_back(q.stem);
    return out;
  };
  EXPECT_EQ(stems(chapters[0].sections[0]), std::vector<std::string>{"q3"});
  EXPECT_EQ(stems(chapters[0].sections[1]), std::vector<std::string>{"q2"});  // empty chapter: the job's
  EXPECT_EQ(stems(chapters[1].sections[0]), (std::vector<std::string>{"q1", "q4"}));  // the only section
  // Only the rejected shell is counted. Questions dropped because their section was not found
  // leave no trace in the report.
  EXPECT_EQ(in_order(report), R"({"shellDropped":1})");

  // Answers without a "sections" array add nothing to the outline.
  std::vector<ChapterRecord> untouched = outline();
  merge_question_answer(parse(R"({"questions":[]})"), untouched, 0, {}, report);
  merge_question_answer(parse(R"({"sections":{}})"), untouched, 0, {}, report);
  EXPECT_TRUE(untouched[0].sections[0].questions.empty());
}

TEST(ModelQuestions, JobObjectAndTokens) {
  const ChapterRecord ch = outline()[0];
  // A target of 0 still asks for one question, as the first section's count shows.
  const JsonValue user = question_job_user(ch, {0, 4}, "网络");
  EXPECT_EQ(in_order(user),
            R"({"instruction":"为以下章节出题，只输出 JSON；每个小节按 count 精确出题，不要多也不要少。","topic":"网络",)"
            R"("countPerSection":4,"chapters":[{"name":"第一章 传输层","summary":"","sections":[)"
            R"({"name":"1.1 TCP","summary":"s","points":["**TCP**：面向连接"],"count":1},)"
            R"({"name":"1.2 UDP","summary":"s","points":["**UDP**：无连接"],"count":4}]}]})");
  // The limits fit 1200 plus 260 per question, held between 2000 and 8000: 3 questions give 1980
  // and rise to 2000, 4 give 2240, 20 give 6400, and 30 would give 9000.
  const std::vector<std::pair<std::vector<std::uint64_t>, std::uint64_t>> tokens = {
      {{}, 2000}, {{1}, 2000}, {{3}, 2000}, {{4}, 2240}, {{10, 10}, 6400}, {{30}, 8000}};
  for (const auto& [targets, max] : tokens) EXPECT_EQ(question_job_max_tokens(targets), max);
  EXPECT_EQ(bare_section_name("1.2 UDP"), "UDP");
  EXPECT_EQ(bare_section_name("12.3.4  数据"), "数据");
}

QuestionRecord judge(std::string stem) {
  QuestionRecord q;
  q.type = "judge";
  q.stem = std::move(stem);
  q.answer = {"正确"};
  q.analysis = kAnalysis;
  return q;
}

TEST(ModelQuestions, TopUpCutsFillsAndDeduplicates) {
  for (bool total_given : {false, true}) {
    std::vector<ChapterRecord> chapters = outline();
    chapters[0].sections[0].questions = {judge("a"), judge("b"), judge("a"), judge("c")};
    chapters[0].sections[1].questions = {judge("d")};
    chapters[1].sections[0].questions = {judge("e")};
    JsonValue report = JsonValue::object();
    // The plan has one row per chapter and one number per section. The 0 removes the second
    // chapter's only section although it holds question "e", and the chapter then goes too. The
    // generator passed last supplies questions for a section below its target.
    top_up_questions(chapters, {{2, 3}, {0}}, total_given, report, mock_offline());
    ASSERT_EQ(chapters.size(), 1u) << "a chapter without sections and cases goes";
    const auto& first = chapters[0].sections[0].questions;
    // Repeats go first, leaving a, b, c. Only when the learner gave a total is the list then cut
    // to the planned 2.
    if (total_given) {
      ASSERT_EQ(first.size(), 2u);
      EXPECT_EQ(first[1].stem, "b");
    } else {
      ASSERT_EQ(first.size(), 3u);  // a, b, c: the repeat goes, the surplus stays
      EXPECT_EQ(first[2].stem, "c");
    }
    const auto& second = chapters[0].sections[1].questions;
    EXPECT_GT(second.size(), 1u);  // as many as the offline generator can make, up to 3
    EXPECT_LE(second.size(), 3u);
    EXPECT_EQ(second[0].stem, "d");
    // Only the second section was short. Removing a repeat, a surplus or a chapter is not
    // reported.
    EXPECT_EQ(in_order(report), R"({"sectionsFilled":1})");
  }
}

TEST(ModelQuestions, ChapterWithCasesStaysWithoutSections) {
  std::vector<ChapterRecord> chapters = outline();
  // One case is enough to keep a chapter whose sections are all removed for lack of a plan row.
  chapters[1].cases.resize(1);
  JsonValue report = JsonValue::object();
  top_up_questions(chapters, {{1, 1}}, false, report, mock_offline());  // no plan entry for the second chapter
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_TRUE(chapters[1].sections.empty());
}

}  // namespace
}  // namespace la
