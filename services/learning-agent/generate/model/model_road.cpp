/*
 * Builds a library in a fixed order: outline, questions, cases, then knowledge plates.
 * llm_build_library sizes the chapter plan from the source characters, then either turns the
 * preset outline into a library or asks the model for one and has it confirmed through the hooks.
 * The later stages share that library's chapter vector and write into it in place. One JSON
 * quality report passes through the stages and collects flags, targets and failure counts. A
 * failed outline ends the run, while a failed call for questions, cases or plates is counted or
 * replaced by offline content and the run goes on.
 */
#include "generate/model/model_road.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "generate/core/item_counts.h"
#include "generate/model/model_cases.h"
#include "generate/model/model_outline.h"
#include "generate/model/model_plates.h"
#include "generate/model/model_prompts.h"
#include "generate/model/model_text.h"
#include "generate/model/model_workers.h"
#include "generate/core/outline_step.h"

namespace la {
namespace {

constexpr std::uint64_t kOutlineTokens = 8000;
constexpr std::uint64_t kKnowledgeTokens = 8000;

// The excerpts are the user object's last member, written from where they are (PromptObject).
std::span<const JsonValue> first_excerpts(const JsonValue& excerpts, std::size_t n) {
  // Excerpts that are not an array give an empty span, so the call still goes out, only without
  // sources. The span points into the excerpts, which must outlive the prompt built from it.
  if (!excerpts.is_array()) return {};
  const JsonArray& all = excerpts.as_array();
  return std::span<const JsonValue>(all.data(), std::min(all.size(), n));
}

// All members but the sources.
JsonValue outline_user(std::string_view instruction, std::string_view topic, std::uint64_t plan,
                       std::uint64_t max_sections, bool first) {
  JsonValue structure = JsonValue::object();
  json_set(structure, "chapters", plan);
  json_set(structure, "sectionsPerChapter", "4-6");
  // The retry passes first as false, which leaves the section cap out of both places, so the 0 it
  // gives for max_sections is never written.
  if (first) json_set(structure, "maxSections", max_sections);
  JsonValue user = JsonValue::object();
  json_set(user, "instruction", std::string(instruction));
  json_set(user, "topic", std::string(topic));
  json_set(user, "structure", std::move(structure));
  if (first) json_set(user, "maxSections", max_sections);
  return user;
}

// Asks once, and a second time only when the outline has fewer chapters than planned. An error
// from the first call or its normalizing is returned to the caller. From then on the retry can
// only improve the result, since every way it can fall short returns the first outline.
AgentResult<LibraryRecord> model_outline(const ModelRoadRequest& request, const AgentSettings& settings,
                                         LlmClient& client, std::uint64_t plan, const JsonValue& excerpts,
                                         JsonValue& report) {
  const std::span<const JsonValue> sources = first_excerpts(excerpts, SIZE_MAX);
  const JsonValue first_user = outline_user("根据以下资料整理学习库大纲，只输出 JSON。", request.topic, plan,
                                            settings.max_sections, true);
  auto answer = chat_json(client, kOutlinePrompt, PromptObject{first_user, "sources", sources}, kOutlineTokens, 0.2);
  if (!answer) return fail(std::move(answer).error());
  auto outline = llm_normalize_outline(*answer, request.topic);
  if (!outline) return fail(std::move(outline).error());
  const std::size_t got = outline->chapters.size();
  if (got >= plan) return outline;
  // Set before the second call, so the flag records that a retry was made, not that its outline
  // was used.
  set_flag(report, "outlineRetried", true);
  const std::string again = "上一版只有 " + std::to_string(got) + " 章，不满足 structure.chapters=" +
                            std::to_string(plan) + "。请重新输出完整大纲，章数必须达到要求，且各章主题相互独立。";
  const JsonValue again_user = outline_user(again, request.topic, plan, 0, false);
  auto second = chat_json(client, kOutlinePrompt, PromptObject{again_user, "sources", sources}, kOutlineTokens, 0.2);
  if (!second) return outline;  // the first outline stands
  auto retried = llm_normalize_outline(*second, request.topic);
  // A tie keeps the first outline. With a plan of 6 and a first answer of 4 chapters, a retry with
  // 4 is dropped, while one with 5 is taken although it is still short.
  if (retried && retried->chapters.size() > got) return retried;
  return outline;
}

}  // namespace

// Builds exactly one job per chapter, so task, slot and chapter share one index and answers are
// matched by position. Merging starts after all the calls have ended and runs in chapter order,
// whatever order the answers arrived in.
void llm_generate_questions(const AgentSettings& settings, LlmClient& client, std::vector<ChapterRecord>& chapters,
                            std::string_view topic, const QuestionPlan& plan, bool total_given, JsonValue& report,
                            HooksAdapter& hooks, const OfflineGenerator& offline) {
  if (chapters.empty()) return;
  const std::size_t n = chapters.size();
  std::vector<ModelTask> tasks;
  for (std::size_t c = 0; c < n; ++c) {
    // A plan shorter than the chapter list gives the remaining chapters an empty target list. They
    // still get a job, which keeps the indexes aligned.
    const std::vector<std::uint64_t> targets = c < plan.size() ? plan[c] : std::vector<std::uint64_t>{};
    tasks.push_back(ModelTask{question_job_user(chapters[c], targets, topic), question_job_max_tokens(targets)});
  }
  // Used only in the progress text; run_model_tasks applies the same bounds itself. Three chapters
  // with a concurrency of 8 show 3 workers, and a concurrency of 0 shows 1.
  const std::uint64_t workers = std::min<std::uint64_t>(n, std::max<std::uint64_t>(settings.concurrency, 1));
  hooks.progress("questions", 63, "并行生成 " + std::to_string(n) + " 章题目（并发 " + std::to_string(workers) + "）");
  auto slots = run_model_tasks(tasks, settings.concurrency, ModelPrompt{settings, kQuestionsPrompt, 0.2},
                               [&](std::size_t index, std::size_t finished) {
                                 // Maps the finished jobs onto 63 to 83: four chapters report 68,
                                 // 73, 78 and 83. Multiplying before dividing keeps the small
                                 // steps, as 3 of 30 gives 2 and not 0. The early return for no
                                 // chapters keeps n above zero.
                                 const std::uint64_t percent = std::min<std::uint64_t>(63 + finished * 20 / n, 83);
                                 hooks.progress("questions", static_cast<std::uint32_t>(percent),
                                                "第 " + std::to_string(index + 1) + "/" + std::to_string(n) + " 章「" +
                                                    chapters[index].name + "」题目完成（" + std::to_string(finished) +
                                                    "/" + std::to_string(n) + "）");
                               });
  for (std::size_t c = 0; c < slots.size(); ++c) {
    if (!slots[c]) continue;
    // Usage is added before the result is looked at, so a call that failed still counts towards
    // the total.
    usage_add(client.usage, slots[c]->usage);
    if (!slots[c]->result) bump_counter(report, "questionBatchesFailed");
    else merge_question_answer(*slots[c]->result, chapters, c, plan, report);
  }
  top_up_questions(chapters, plan, total_given, report, offline);
}

// Splits the total over the chapters, runs the jobs made from it and appends the accepted cases.
// Several jobs may belong to one chapter, so a slot is matched to its job by index and the chapter
// is taken from the job. Appending in job order makes the order of the cases independent of
// arrival.
void llm_generate_cases(const AgentSettings& settings, LlmClient& client, std::vector<ChapterRecord>& chapters,
                        std::string_view title, const JsonValue& excerpts, std::uint64_t case_total, JsonValue& report,
                        const OfflineGenerator& offline) {
  if (case_total == 0) return;
  json_set(report, "casesTarget", case_total);  // the confirmed total, which edits may have changed
  const std::vector<std::uint64_t> targets = case_counts(chapters, case_total);
  const std::vector<CaseJob> jobs = case_jobs(chapters, targets, title, excerpts);
  std::vector<ModelTask> tasks;
  for (const CaseJob& j : jobs) tasks.push_back(ModelTask{j.user, j.max_tokens});
  auto slots = run_model_tasks(tasks, settings.concurrency, ModelPrompt{settings, kCasesPrompt, 0.3}, nullptr);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    usage_add(client.usage, slots[i]->usage);
    if (!slots[i]->result) {
      bump_counter(report, "caseBatchesFailed");
      continue;
    }
    ChapterRecord& ch = chapters[jobs[i].chapter];
    // An answer without a "cases" array adds nothing and is not counted as a failed batch;
    // complete_cases gets the same targets afterwards and deals with the shortage.
    const JsonValue* list = slots[i]->result->is_object() ? json_get(*slots[i]->result, "cases") : nullptr;
    if (!list || !list->is_array()) continue;
    std::uint64_t taken = 0;
    for (const JsonValue& e : list->as_array()) {
      // The cap counts accepted cases, not entries. With a count of 3, an unreadable second entry
      // is skipped and the fourth can still be taken; whatever follows the third accepted case is
      // ignored.
      if (taken >= jobs[i].count) break;
      if (auto k = read_model_case(e, ch.name)) {
        ch.cases.push_back(std::move(*k));
        ++taken;
      }
    }
  }
  complete_cases(chapters, targets, report, offline);
}

// Must run after the cases are in the chapters, because its last step files them under the plates
// it settled on, whether those came from the model or from the offline generator.
std::vector<PlateRecord> llm_generate_plates(const AgentSettings& settings, LlmClient& client,
                                             std::vector<ChapterRecord>& chapters, const JsonValue& excerpts,
                                             JsonValue& report, const OfflineGenerator& offline) {
  const JsonValue members = plate_user_object(chapters);
  ChatJsonOutcome outcome =
      chat_json_prompt(settings, kKnowledgePrompt, PromptObject{members, "sources", first_excerpts(excerpts, kPlateSources)},
                       kKnowledgeTokens, 0.2);
  std::vector<PlateRecord> plates;
  if (outcome.result) plates = read_model_plates(*outcome.result, chapters);
  // The offline plates are made only when the model gave none usable.
  if (!plates.empty()) set_flag(report, "platesGenerated", true);
  else plates = offline.plates(chapters);
  file_cases_under_plates(chapters, plates);
  // The call above is given the settings and not the client, so its usage is added here by hand,
  // also when it brought no result.
  usage_add(client.usage, outcome.usage);
  return plates;
}

AgentResult<ModelRoadResult> llm_build_library(const ModelRoadRequest& request, const std::vector<SourceDocument>& sources,
                                               const AgentSettings& settings, LlmClient& client, HooksAdapter& hooks,
                                               const OfflineGenerator& offline) {
  const std::uint64_t source_chars = request.source_chars ? *request.source_chars : source_chars_of(sources);
  const std::uint64_t plan = plan_chapters(source_chars, settings.max_sections);
  const JsonValue excerpts = source_excerpts(sources, settings.max_source_chars);
  ModelRoadResult out;
  out.quality = new_quality_report(plan, source_chars, request.case_total, request.preset_outline.has_value());

  // A changeable copy of the request's targets. The confirmation step may edit them, so the code
  // below reads targets and no longer the request's own counts.
  OutlineTargets targets{request.per_section, request.question_total, request.case_total};
  // A preset outline skips both the model's outline call and the confirmation step; the chapter
  // plan then serves only the quality report.
  if (request.preset_outline) {
    auto preset = offline.preset_outline(*request.preset_outline, request.topic);
    if (!preset) return fail(std::move(preset).error());
    out.library = std::move(preset).value();
  } else {
    auto outline = model_outline(request, settings, client, plan, excerpts, out.quality);
    if (!outline) return fail(std::move(outline).error());
    out.library = std::move(outline).value();
    if (auto confirmed = confirm_outline_step(hooks, out.library, source_chars, targets); !confirmed)
      return fail(std::move(confirmed).error());
  }
  LibraryRecord& lib = out.library;

  // Worked out only now, because the counts depend on the chapters and targets as they stand after
  // confirmation.
  const QuestionPlan question_plan = question_counts(lib.chapters, section_question_total(targets), targets.per_section);
  llm_generate_questions(settings, client, lib.chapters, request.topic, question_plan,
                         targets.question_total.has_value(), out.quality, hooks, offline);
  if (targets.case_total > 0) {
    hooks.progress("cases", 84, "并行生成 " + std::to_string(targets.case_total) + " 个案例");
    llm_generate_cases(settings, client, lib.chapters, lib.title, excerpts, targets.case_total, out.quality, offline);
  }
  hooks.progress("knowledge", 89, "生成知识图谱与高频考点");
  lib.plates = llm_generate_plates(settings, client, lib.chapters, excerpts, out.quality, offline);
  // Written only for an explicit total; a run steered by the per-section count alone gets no such
  // member here.
  if (targets.question_total) json_set(out.quality, "questionsTarget", *targets.question_total);
  return out;
}

}  // namespace la
