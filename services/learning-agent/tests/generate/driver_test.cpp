/*
 * Drives generate_library from request to finished library in its offline mock mode, with a few
 * runs that need an API key. The small builders make sources of known size and requests with mock
 * set, and the run helpers attach either scripted replies or no caller at all. The scripted hooks
 * log each progress report and question, so a test can check what was asked and in which order.
 * Other tests check error codes, content limits, how questions and cases share a total, and what
 * happens when the web road fails.
 */
#include "generate/driver.h"

#include <gtest/gtest.h>

#include "support/scripted_hooks.h"
#include "base/util.h"

namespace la {
namespace {

// A source whose text has exactly n effective characters, in sentences of ten.
SourceDocument source(std::size_t n, std::string title = "资料") {
  // There are 22 characters. The step of 7 shares no factor with 22, so the ten characters of a
  // sentence all differ.
  static const std::u32string kChars = U"甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    // The i / 10 term shifts each sentence: the first starts at index 0, the second at 71 % 22 =
    // 5. Sentences therefore repeat only after 22 of them, or 220 characters.
    text += utf8_encode(kChars[(i * 7 + i / 10) % kChars.size()]);
    if (i % 10 == 9) text += "。";
  }
  SourceDocument d = source_from_text(text);
  d.title = std::move(title);
  // The full stops are not counted, so 20 characters with their two stops are still 20. The check
  // guards the exact sizes that the limit tests rely on.
  EXPECT_EQ(effective_chars(d.text), n);
  return d;
}

// Distinct sentences enough for four points in every section of the fallback outline.
SourceDocument rich_source() {
  std::string text;
  // The running number keeps the sentences from being duplicates of one another.
  for (int i = 1; i <= 40; ++i) text += "第" + std::to_string(i) + "条要点说明概念的定义、适用条件与常见应用。";
  return source_from_text(text);
}

GenerateRequest mock_request(std::vector<SourceDocument> sources, std::string topic = "主题") {
  GenerateRequest r;
  r.topic = std::move(topic);
  r.sources = std::move(sources);
  r.mock = true;
  return r;
}

// The adapter works on the caller's hooks object, so its log can be read once the run is over.
AgentResult<GeneratedLibrary> run(GenerateRequest r, test::ScriptedHooks& scripted, AgentSettings s = {}) {
  HooksAdapter hooks = HooksAdapter::interactive(scripted);
  return generate_library(std::move(r), s, hooks);
}

// With no caller to ask, thin content ends in an error instead of a question.
AgentResult<GeneratedLibrary> run_plain(GenerateRequest r, AgentSettings s = {}) {
  HooksAdapter hooks = HooksAdapter::silent();
  return generate_library(std::move(r), s, hooks);
}

// Cases belong to the chapter and not to its sections, so they are not part of this sum.
std::size_t section_questions(const LibraryRecord& lib) {
  std::size_t n = 0;
  for (const ChapterRecord& ch : lib.chapters)
    for (const SectionRecord& s : ch.sections) n += s.questions.size();
  return n;
}

std::size_t cases(const LibraryRecord& lib) {
  std::size_t n = 0;
  for (const ChapterRecord& ch : lib.chapters) n += ch.cases.size();
  return n;
}

TEST(GenerationDriver, InputErrors) {
  struct Case {
    const char* name;
    GenerateRequest request;
    std::string code, message;
  };
  GenerateRequest topic_only = mock_request({});
  GenerateRequest web_no_topic = mock_request({}, "  ");
  web_no_topic.web = true;
  GenerateRequest seeds_no_topic = mock_request({source(500)}, "");
  // The title is blanked too, because an empty topic would otherwise be taken from the first
  // source.
  seeds_no_topic.sources.front().title = "";
  seeds_no_topic.web_seeds = {"https://example.org/"};
  GenerateRequest nothing = mock_request({}, "");
  // This request has a topic, so it passes the topic check and fails only for the missing API key.
  GenerateRequest web_only = mock_request({});
  web_only.web = true;
  const std::vector<Case> cases = {
      {"a topic alone", topic_only, "LA011", "没有可用输入源：请提供本地文件 / 文本，或启用 --web / --url"},
      {"--web without topic", web_no_topic, "LA001", "联网抓取需要 --topic（用于相关性筛选）"},
      {"seeds without topic", seeds_no_topic, "LA001", "联网抓取需要 --topic（用于相关性筛选）"},
      {"no input at all", nothing, "LA001", "至少提供 --topic、--source、--text、--url 或 --web 之一"},
      {"a web road without other sources", web_only, "LA007", "未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取"},
  };
  for (const Case& c : cases) {
    auto r = run_plain(c.request);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(GenerationDriver, MinimumContentRule) {
  // One source of 300 against the default minimum of 400.
  auto thin = run_plain(mock_request({source(300)}));
  ASSERT_FALSE(thin.ok());
  EXPECT_EQ(thin.error().code, "LA011");
  EXPECT_EQ(thin.error().message, "没有足够的有效内容（300 字符）");
  EXPECT_EQ(thin.error().hint, "有效内容需不少于 400 字符；扫描件请先用图片模式 OCR");
  ASSERT_TRUE(thin.error().details);
  EXPECT_EQ(json_to_string(*thin.error().details), "[]");

  // The minimum applies to the sum of the sources: each has 300, but together they reach 600 and
  // pass 400.
  auto two = run_plain(mock_request({source(300, "一"), source(300, "二")}));
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(two->sources.size(), 2u);
  EXPECT_EQ(json_get(two->quality, "sourceChars")->as_number(), 600);

  // 79 is left out with a note, 80 stays; with a minimum of 0 a run whose every source is too
  // short still asks, since no source remains.
  AgentSettings none;
  // The limit of 80 characters for a single source does not depend on this setting and still
  // applies at 0.
  none.min_content_chars = 0;
  auto kept = run_plain(mock_request({source(80, "八十"), source(79, "七十九")}), none);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->sources.size(), 1u);
  EXPECT_EQ(kept->sources[0].title, "八十");

  test::ScriptedHooks asked;
  auto refused = run(mock_request({source(79, "七十九")}), asked, none);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "LA011");
  // The question comes before any progress report, so a refused run logs nothing else.
  EXPECT_EQ(asked.log, std::vector<std::string>{"insufficient"});
  EXPECT_EQ(json_to_string(asked.insufficient_details),
            R"({"hint":"有效内容需不少于 0 字符；扫描件请先用图片模式 OCR","minContentChars":0,"notes":[{"code":"LA011","message":"有效字符仅 79","skipped":true,"source":"七十九"}],"sources":0,"totalChars":0})");
  // The error carries the same notes that the question showed, so the caller can still see why a
  // source was left out.
  EXPECT_EQ(json_to_string(*refused.error().details), json_to_string(*json_get(asked.insufficient_details, "notes")));

  test::ScriptedHooks going_on;
  // Going on lifts the minimum for this run: the 300 characters refused above now produce a
  // library.
  going_on.insufficient = InsufficientDecision::proceed;
  auto continued = run(mock_request({source(300)}), going_on);
  ASSERT_TRUE(continued.ok()) << continued.error().message;
  EXPECT_EQ(going_on.log.front(), "insufficient");
  EXPECT_EQ(going_on.log[1], "progress extract 24 已整理 1 个输入源（300 字）");
}

TEST(GenerationDriver, MockRoadAsksInOrderAndStopsAtOkAll) {
  test::ScriptedHooks scripted;
  // A single reply is enough, since ok_all also answers for the chapters that follow. The check
  // for at least two chapters below gives that meaning: with one chapter, a plain ok would leave
  // the same log.
  scripted.chapters = {ChapterDecision::ok_all};
  auto r = run(mock_request({source(900)}, " 主题 "), scripted);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->topic, "主题");
  EXPECT_EQ(r->mode, "mock");
  EXPECT_FALSE(r->model_report);
  ASSERT_GE(r->library.chapters.size(), 2u);
  EXPECT_EQ(scripted.log, (std::vector<std::string>{"progress extract 24 已整理 1 个输入源（900 字）", "progress outline 50 大纲已生成",
                                                    "outline", "progress outline 57 大纲已确认", "chapter-0"}));
  const JsonValue& q = scripted.chapter_questions[0];
  const ChapterRecord& first = r->library.chapters[0];
  std::size_t n = 0;
  for (const SectionRecord& s : first.sections) n += s.questions.size();
  // The prompt counts chapters from 1 while the index in the data starts at 0. The number of
  // questions is the sum over the chapter's sections.
  EXPECT_EQ(json_as_str(json_get(q, "prompt")), "第 1/" + std::to_string(r->library.chapters.size()) + " 章「" + first.name +
                                                    "」已生成 " + std::to_string(n) + " 题，是否继续？");
  EXPECT_EQ(json_to_string(*json_get(q, "data")),
            R"({"index":0,"name":")" + first.name + R"(","questions":)" + std::to_string(n) + R"(,"total":)" +
                std::to_string(r->library.chapters.size()) + "}");
  EXPECT_EQ(json_to_string(r->quality), R"({"mode":"mock","sourceChars":900})");

  test::ScriptedHooks stopping;
  // The first reply covers only chapter-0, so the second chapter is asked about as well, and the
  // abort there ends the whole run with an error, not with a partial library.
  stopping.chapters = {ChapterDecision::ok, ChapterDecision::abort};
  auto aborted = run(mock_request({source(900)}), stopping);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().code, "LA018");
  EXPECT_EQ(aborted.error().message, "用户中止了逐章生成");
  EXPECT_EQ(stopping.log.back(), "chapter-1");
}

TEST(GenerationDriver, QuestionTotalIsSharedWithCases) {
  GenerateRequest shared = mock_request({rich_source()});
  // Cases are taken out of the question total: 20 less 4 leaves 16 for the sections.
  shared.question_total = 20;
  shared.case_total = 4;
  auto r = run_plain(shared);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(section_questions(r->library), 16u);
  EXPECT_EQ(cases(r->library), 4u);
  EXPECT_EQ(json_to_string(r->quality), R"({"casesFilled":0,"casesGenerated":4,"casesTarget":4,"mode":"mock","sourceChars":)" +
                                            std::to_string(effective_chars(rich_source().text)) + "}");
  // The pointer difference is the chapter's index, so each case must carry the name of the plate
  // at the same position.
  for (const ChapterRecord& ch : r->library.chapters)
    for (const CaseRecord& c : ch.cases) EXPECT_EQ(c.category, r->library.plates[&ch - &r->library.chapters[0]].name);

  // Every section count is 0: sections go, and so do the chapters they leave empty.
  GenerateRequest all_cases = shared;
  // With 4 cases out of a total of 4, nothing is left for the sections.
  all_cases.question_total = 4;
  auto empty = run_plain(all_cases);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->library.chapters.empty());

  GenerateRequest per_section = mock_request({rich_source()});
  // A count per section replaces the shared total, so each remaining section must have exactly one
  // question.
  per_section.per_section = 1;
  auto one_each = run_plain(per_section);
  ASSERT_TRUE(one_each.ok());
  for (const ChapterRecord& ch : one_each->library.chapters)
    for (const SectionRecord& s : ch.sections) EXPECT_EQ(s.questions.size(), 1u) << s.name;
}

TEST(GenerationDriver, PresetOutlineIsNotOfferedAgain) {
  GenerateRequest r = mock_request({source(500)});
  r.preset_outline = json_parse(R"({"title":"预设","chapters":[{"name":"唯一章","sections":[{"name":"节","points":["一","二","三"]}]}]})").value();
  test::ScriptedHooks scripted;
  auto lib = run(r, scripted);
  ASSERT_TRUE(lib.ok()) << lib.error().message;
  EXPECT_EQ(lib->library.title, "预设");
  // Neither the outline question nor its two progress reports appear, but chapters are still
  // confirmed one by one.
  EXPECT_EQ(scripted.log, (std::vector<std::string>{"progress extract 24 已整理 1 个输入源（500 字）", "chapter-0"}));

  // A preset without chapters is refused with a message and not replaced by a generated outline.
  r.preset_outline = json_parse(R"({"chapters":[]})").value();
  auto empty = run_plain(r);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "目录为空：请至少保留一章并填写小节名称");

  test::ScriptedHooks declining;
  // An empty reply to the outline question counts as a refusal and ends the run.
  declining.confirm_reply.reset();
  auto declined = run(mock_request({source(500)}), declining);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error().code, "LA016");
}

TEST(GenerationDriver, AFailedWebRoadIsReportedWhenOtherSourcesRemain) {
  GenerateRequest web = mock_request({source(500)});
  web.web = true;
  auto with_text = run_plain(web);
  ASSERT_TRUE(with_text.ok()) << with_text.error().message;
  EXPECT_EQ(with_text->mode, "mock");
  // The failure does not end the run, as the text source is enough. It is kept in the web report
  // with ok set to false.
  ASSERT_TRUE(with_text->web_report);
  EXPECT_EQ(json_to_string(*with_text->web_report),
            R"({"code":"LA007","message":"未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取","ok":false})");

  // The tools service on a closed local port: the search fails at once, without the network.
  AgentSettings keyed;
  // A key is needed to get past the missing-key check, so that this run reaches the search and
  // fails with the network code LA006 instead of LA007.
  keyed.api_key = "sk-test";
  keyed.base_url = "http://127.0.0.1:9";
  keyed.retries = 1;
  auto keyed_web = run_plain(web, keyed);
  ASSERT_TRUE(keyed_web.ok());
  EXPECT_EQ(json_as_str(json_get(*keyed_web->web_report, "code")), "LA006");
  ASSERT_TRUE(json_get(*keyed_web->web_report, "details")) << "the search log";
  // The one source left is the text given in the request, so the failed search added nothing.
  EXPECT_EQ(keyed_web->sources.size(), 1u);

  GenerateRequest only_web = mock_request({});
  only_web.web_seeds = {"https://example.org/a"};
  auto alone = run_plain(only_web, keyed);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().code, "LA011") << "the web road's own error, unchanged";
  EXPECT_EQ(alone.error().message, "抓取完成但没有可用内容");

  GenerateRequest model = mock_request({source(500)});
  // Outside mock mode the key is required even when the sources suffice.
  model.mock = false;
  auto no_key = run_plain(model);
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().code, "LA007");
  EXPECT_EQ(no_key.error().hint, "export DEEPSEEK_API_KEY=...，或加 --mock 使用离线确定性生成");
  AgentSettings blank;
  // A key made only of blanks counts as missing.
  blank.api_key = "  ";
  EXPECT_EQ(run_plain(model, blank).error().code, "LA007");
}

TEST(GenerationDriver, TopicFromTheFirstSource) {
  auto r = run_plain(mock_request({source(500, "笔记标题")}, ""));
  ASSERT_TRUE(r.ok());
  // The title serves as topic and, in turn, as the title of the library.
  EXPECT_EQ(r->topic, "笔记标题");
  EXPECT_EQ(r->library.title, "笔记标题");
}

}  // namespace
}  // namespace la
