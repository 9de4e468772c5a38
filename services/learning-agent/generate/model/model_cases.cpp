/*
 * Plans the model requests for case studies, reads the returned JSON into case records and makes
 * up any shortfall offline. case_jobs comes first and gives each batch its chapter index, request
 * payload and token limit. read_model_case then takes one returned element at a time, rejecting it
 * when essentials are missing and putting defaults in place of lesser fields. complete_cases
 * belongs last, once the accepted cases are stored in their chapters, because it works out the
 * shortfall from how many each one holds. Targets are matched to chapters by index, and the
 * shorter list ends the loop.
 */
#include "generate/model/model_cases.h"

#include <algorithm>

#include "base/util.h"
#include "generate/model/model_questions.h"
#include "generate/model/model_text.h"
#include "library/figures.h"

namespace la {
namespace {

constexpr std::uint64_t kCaseBatch = 4;

// Anything but an array yields an empty array, so the request's "sources" field keeps its type.
JsonValue first_of(const JsonValue& array, std::size_t n) {
  JsonValue out = JsonValue::array();
  if (!array.is_array()) return out;
  for (std::size_t i = 0; i < array.as_array().size() && i < n; ++i) out.push(array.as_array()[i]);
  return out;
}

JsonValue case_user(const ChapterRecord& ch, std::uint64_t n, std::uint64_t already, std::string_view title,
                    const JsonValue& excerpts) {
  JsonValue sections = JsonValue::array();
  for (const SectionRecord& s : ch.sections) sections.push(section_brief(s, s.points.size()));
  JsonValue c = JsonValue::object();
  json_set(c, "name", ch.name);
  json_set(c, "summary", ch.summary);
  json_set(c, "count", n);
  // Counts the cases requested by the chapter's earlier batches, not those received: all payloads
  // are built up front.
  json_set(c, "alreadyGenerated", already);
  json_set(c, "sections", std::move(sections));
  JsonValue chapters = JsonValue::array();
  chapters.push(std::move(c));
  JsonValue user = JsonValue::object();
  json_set(user, "topic", std::string(title));
  json_set(user, "caseCount", n);
  json_set(user, "plates", JsonValue::array());
  json_set(user, "chapters", std::move(chapters));
  // The first three excerpts in list order go to every chapter, whatever the chapter is about.
  json_set(user, "sources", first_of(excerpts, 3));
  return user;
}

std::vector<SubQuestion> read_sub_questions(const JsonValue& element) {
  const JsonValue* list = json_get(element, "questions");
  // The second key is tried only when "questions" is absent or not an array; an empty "questions"
  // array still wins and leaves the case without sub-questions.
  if (!list || !list->is_array()) list = json_get(element, "subQuestions");
  std::vector<SubQuestion> out;
  if (!list || !list->is_array()) return out;
  for (const JsonValue& q : list->as_array()) {
    // The limit applies to accepted entries, so a malformed one does not use up a place.
    if (out.size() >= 3) break;
    if (!q.is_object()) continue;
    SubQuestion sq;
    sq.stem = clean_field(first_text(q, {"stem", "question", "title"}), 240);
    sq.answer = clean_text(first_text(q, {"answer", "reference", "referenceAnswer"}), 900);
    // Stem and answer are both required, whereas the analysis may stay empty.
    if (sq.stem.empty() || sq.answer.empty()) continue;
    sq.analysis = clean_text(first_text(q, {"analysis", "explanation"}), 600);
    out.push_back(std::move(sq));
  }
  return out;
}

}  // namespace

std::vector<CaseJob> case_jobs(const std::vector<ChapterRecord>& chapters, const std::vector<std::uint64_t>& targets,
                               std::string_view title, const JsonValue& excerpts) {
  std::vector<CaseJob> jobs;
  for (std::size_t c = 0; c < chapters.size() && c < targets.size(); ++c)
    for (std::uint64_t done = 0; done < targets[c];) {
      // A target of 10 gives batches of 4, 4 and 2, with done at 0, 4 and 8. The subtraction
      // cannot wrap, since the loop runs only while done is below the target.
      const std::uint64_t n = std::min(kCaseBatch, targets[c] - done);
      // The token limit grows with the batch: 4 cases get 7200, 3 get 5400, and 1 or 2 are raised
      // to the floor of 4000.
      jobs.push_back(CaseJob{c, n, case_user(chapters[c], n, done, title, excerpts),
                             std::clamp<std::uint64_t>(n * 1800, 4000, 8000)});
      done += n;
    }
  return jobs;
}

std::optional<CaseRecord> read_model_case(const JsonValue& element, std::string_view chapter_name) {
  if (!element.is_object()) return std::nullopt;
  const std::string label = chapter_label(chapter_name);
  CaseRecord k;
  k.title = clean_field(first_text(element, {"title", "name"}), 50);
  if (k.title.empty()) k.title = label + "案例分析";
  k.sub_questions = read_sub_questions(element);
  if (k.sub_questions.empty()) return std::nullopt;
  std::string background = clean_text(first_text(element, {"background", "material"}), 900);
  const std::string scenario = clean_text(first_text(element, {"scenario", "situation", "detail"}), 1000);
  // Either text is enough for a case. With only a scenario, the chapter name stands in as
  // background; with only a background, the scenario block is left out.
  if (background.empty() && scenario.empty()) return std::nullopt;
  if (background.empty()) background = std::string(chapter_name);
  k.material = label_block("背景", background);
  if (!scenario.empty()) k.material += "\n" + label_block("场景", scenario);
  std::string analysis = clean_text(first_text(element, {"analysis", "process"}), 1600);
  // The numbered answers replace a missing analysis; at least one exists, because a case without
  // sub-questions has already been rejected.
  if (analysis.empty()) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < k.sub_questions.size(); ++i)
      lines.push_back(std::to_string(i + 1) + ". " + k.sub_questions[i].answer);
    analysis = join_strings(lines, "\n");
  }
  std::string conclusion = clean_text(first_text(element, {"conclusion", "summary"}), 800);
  if (conclusion.empty()) conclusion = "综上，应先确认适用前提，再结合材料逐项验证，最后给出可执行结论。";
  k.analysis = label_block("分析过程", analysis) + "\n" + label_block("结论总结", conclusion);
  k.quick_note = clean_field(first_text(element, {"quickNote", "quick_note", "mnemonic"}), 160);
  if (k.quick_note.empty()) k.quick_note = "识别场景 → 确认" + label + " → 比对约束 → 结论";
  const std::string difficulty = clean_field(first_text(element, {"difficulty", "level"}), 8);
  // Only these three exact values are accepted; anything else, including an empty field, becomes
  // "中".
  k.difficulty = difficulty == "易" || difficulty == "中" || difficulty == "难" ? difficulty : "中";
  const std::vector<std::string> tags = json_strings(json_get(element, "tags"));
  // The limit covers the first four tags as given, so one that cleans to nothing is not replaced
  // by a fifth.
  for (std::size_t i = 0; i < tags.size() && i < 4; ++i)
    if (std::string t = clean_field(tags[i], 30); !t.empty()) k.tags.push_back(std::move(t));
  if (k.tags.empty()) k.tags.push_back(label);
  k.figure = parse_figure(json_get(element, "figure"));
  k.category = clean_field(first_text(element, {"category", "plate"}), 40);
  return k;
}

void complete_cases(std::vector<ChapterRecord>& chapters, const std::vector<std::uint64_t>& targets,
                    JsonValue& report, const OfflineGenerator& offline) {
  std::uint64_t generated = 0, filled = 0;
  for (std::size_t c = 0; c < chapters.size() && c < targets.size(); ++c) {
    ChapterRecord& ch = chapters[c];
    // Counted before topping up, and also for chapters already at their target, so offline cases
    // never enter this total.
    generated += ch.cases.size();
    // Also guards the unsigned subtraction below, which would wrap to a huge count if a chapter
    // held more cases than its target.
    if (ch.cases.size() >= targets[c]) continue;
    for (CaseRecord& k : offline.cases(ch, targets[c] - ch.cases.size(), "")) {
      ch.cases.push_back(std::move(k));
      // Counts cases actually appended, so the report stays right if the generator returns fewer
      // than asked.
      ++filled;
    }
  }
  json_set(report, "casesGenerated", generated);
  bump_counter(report, "casesFilled", filled);
}

}  // namespace la
