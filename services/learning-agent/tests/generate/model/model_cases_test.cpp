/*
 * Checks the two ends of case generation by a model: the jobs sent out and the replies read back.
 * Case counts per chapter are split into batches, each reply is turned into a case record or
 * dropped, and a last step fills the shortfall from the mock generator and updates the report. The
 * replies are literal JSON, so no model is called. Requests and reports are compared as text in
 * member order, so reordering members fails a test even when the values agree.
 */
#include "generate/model/model_cases.h"

#include <gtest/gtest.h>

#include "generate/mock/mockgen.h"

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }
// Member order matters to the model and to readers of the report.
std::string in_order(const JsonValue& v) { return json_to_string(v, kJsonCompactInOrder); }

std::vector<ChapterRecord> chapters(std::size_t n) {
  std::vector<ChapterRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The Arabic number and the zero-based suffix differ on purpose to show which of them a result
    // carries: the first chapter is 第1章 章0.
    out[i].name = "第" + std::to_string(i + 1) + "章 章" + std::to_string(i);
    out[i].summary = "摘要";
    out[i].sections = {SectionRecord{"1.1 节", "节摘要", {{"**点**：说明（关联：别处）", 0}}, {}, 3}};
  }
  return out;
}

TEST(ModelCases, BatchesOfFour) {
  const JsonValue excerpts = parse(R"([{"title":"a"},{"title":"b"},{"title":"c"},{"title":"d"}])");
  // Nine cases become batches of 4, 4 and 1, and the chapter with a count of 0 gets no job. Each
  // batch is told how many came before it, and the last is given fewer tokens because it asks for
  // one case.
  const std::vector<CaseJob> jobs = case_jobs(chapters(2), {9, 0}, "库", excerpts);
  ASSERT_EQ(jobs.size(), 3u);
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> expect = {{4, 0, 7200}, {4, 4, 7200}, {1, 8, 4000}};
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& [n, already, tokens] = expect[i];
    EXPECT_EQ(jobs[i].chapter, 0u);
    EXPECT_EQ(jobs[i].count, n);
    EXPECT_EQ(jobs[i].max_tokens, tokens);
    const JsonValue& ch = json_get(jobs[i].user, "chapters")->as_array()[0];
    EXPECT_EQ(json_get(ch, "alreadyGenerated")->as_number(), static_cast<double>(already));
    EXPECT_EQ(json_get(jobs[i].user, "caseCount")->as_number(), static_cast<double>(n));
  }
  // A job carries its own chapter alone and the first three of the four sources. Points go out
  // unedited, with bold label and relation note.
  EXPECT_EQ(in_order(jobs[2].user),
            R"({"topic":"库","caseCount":1,"plates":[],"chapters":[{"name":"第1章 章0","summary":"摘要","count":1,)"
            R"("alreadyGenerated":8,"sections":[{"name":"1.1 节","summary":"节摘要","points":["**点**：说明（关联：别处）"]}]}],)"
            R"("sources":[{"title":"a"},{"title":"b"},{"title":"c"}]})");
}

TEST(ModelCases, ReadsAliasesAndFillsDefaults) {
  // Nearly every member uses an alternative name, and the two parts of the material and of the
  // analysis arrive separately and are joined under their headings. The bar in the title becomes a
  // space.
  auto k = read_model_case(parse(R"({"name":"订单系统|故障","material":"某电商平台","situation":"高峰期超时",
      "process":"先看日志","summary":"扩容","mnemonic":"看日志 → 扩容","level":"难","plate":"运维",
      "tags":["运维"," "],"figure":{"kind":"表","columns":["a"]},
      "subQuestions":[{"question":"原因？","reference":"连接池耗尽","explanation":"看监控"},
                      {"stem":"无答案"},
                      {"title":"措施？","referenceAnswer":"扩容"},
                      {"stem":"三","answer":"3"},{"stem":"四","answer":"4"}]})"),
                           "第一章 运维");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->title, "订单系统 故障");
  EXPECT_EQ(k->material, "【背景】某电商平台\n【场景】高峰期超时");
  EXPECT_EQ(k->analysis, "【分析过程】先看日志\n【结论总结】扩容");
  EXPECT_EQ(k->quick_note, "看日志 → 扩容");
  EXPECT_EQ(k->difficulty, "难");
  EXPECT_EQ(k->category, "运维");
  EXPECT_EQ(k->tags, std::vector<std::string>{"运维"});
  ASSERT_TRUE(k->figure);
  EXPECT_EQ(k->figure->kind, FigureSpec::Kind::table);
  // The entry without an answer is skipped before counting, so the three kept are the first, third
  // and fourth, and the fifth is cut.
  ASSERT_EQ(k->sub_questions.size(), 3u);
  EXPECT_EQ(k->sub_questions[0].answer, "连接池耗尽");
  EXPECT_EQ(k->sub_questions[0].analysis, "看监控");
  EXPECT_EQ(k->sub_questions[1].stem, "措施？");
  EXPECT_EQ(k->sub_questions[2].stem, "三");

  // With little given, the chapter name supplies title, background, note and tag, mostly without
  // its number. The analysis lists the answers in order and closes with a stock conclusion.
  auto bare = read_model_case(parse(R"({"scenario":"只有场景","difficulty":"中等","questions":[{"stem":"问","answer":"甲"},{"stem":"问2","answer":"乙"}]})"),
                              "第二章 网络");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "网络案例分析");
  EXPECT_EQ(bare->material, "【背景】第二章 网络\n【场景】只有场景");
  EXPECT_EQ(bare->analysis, "【分析过程】1. 甲\n2. 乙\n【结论总结】综上，应先确认适用前提，再结合材料逐项验证，最后给出可执行结论。");
  EXPECT_EQ(bare->quick_note, "识别场景 → 确认网络 → 比对约束 → 结论");
  EXPECT_EQ(bare->difficulty, "中");
  EXPECT_EQ(bare->tags, std::vector<std::string>{"网络"});
  EXPECT_FALSE(bare->figure);

  // A text that already begins with the heading is kept as it is, so the heading is not doubled.
  auto framed = read_model_case(parse(R"({"background":"【背景】已有","questions":[{"stem":"问","answer":"答"}]})"), "章");
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->material, "【背景】已有");
}

TEST(ModelCases, DroppedWithoutSubQuestionsOrMaterial) {
  // The first row has a question without an answer and an answer without a question, which do not
  // add up to a usable pair. The third has a usable pair but no material, and the last is not an
  // object.
  for (std::string_view text : {
           R"({"background":"b","questions":[{"stem":"问"},{"answer":"答"}]})",
           R"({"background":"b","questions":"x"})",
           R"({"questions":[{"stem":"问","answer":"答"}]})",
           R"("text")",
       })
    EXPECT_FALSE(read_model_case(parse(text), "章")) << text;
}

TEST(ModelCases, CompletionFillsAndCounts) {
  std::vector<ChapterRecord> chs = chapters(2);
  // The first chapter already has its two cases and the second lacks all three, so one must stay
  // untouched and the other be filled.
  chs[0].cases.resize(2);
  JsonValue report = parse(R"({"casesTarget":5,"casesGenerated":0,"casesFilled":0,"caseBatchesFailed":1})");
  complete_cases(chs, {2, 3}, report, mock_offline());
  EXPECT_EQ(chs[0].cases.size(), 2u);
  EXPECT_EQ(chs[1].cases.size(), 3u);
  for (const CaseRecord& k : chs[1].cases) EXPECT_EQ(k.category, "");
  // Generated cases are counted before the gaps are filled, so 2 and 3 add up to the target of 5.
  // The failed batch count passes through unchanged.
  EXPECT_EQ(in_order(report), R"({"casesTarget":5,"casesGenerated":2,"casesFilled":3,"caseBatchesFailed":1})");
}

}  // namespace
}  // namespace la
