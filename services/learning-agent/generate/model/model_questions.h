// Questions on the model road: what one chapter's call asks for, how each returned question
// is checked and repaired, and how short sections are topped up without the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "generate/core/offline.h"
#include "library/library_record.h"

namespace la {

// Per chapter, the question target of each of its sections.
using QuestionPlan = std::vector<std::vector<std::uint64_t>>;

// {name, summary, points} of a section as the model reads it, with at most max_points points.
JsonValue section_brief(const SectionRecord& section, std::size_t max_points);

JsonValue question_job_user(const ChapterRecord& chapter, const std::vector<std::uint64_t>& targets,
                            std::string_view topic);
std::uint64_t question_job_max_tokens(const std::vector<std::uint64_t>& targets);

// "1.2 名称" gives "名称".
std::string bare_section_name(std::string_view name);

enum class QuestionVerdict { kept, no_stem, shell };
struct CheckedQuestion {
  QuestionVerdict verdict = QuestionVerdict::no_stem;
  QuestionRecord question;
};
// One question object of the model, repaired where it can be and judged.
CheckedQuestion check_question(const JsonValue& object, std::string_view bare_section);

// The most questions a section holds from the model's answers: twice its target and ten more,
// never above kMaxSectionQuestions. A kept question's texts are cut by check_question (stem
// 300, analysis 500, four options of 80, four tags of 20 characters, and a figure within the
// bounds of parse_figure), so what an answer of any size adds stays within a small multiple of
// what the outline asked for; what came beyond is counted, not kept.
inline constexpr std::uint64_t kMaxSectionQuestions = 1000;
std::uint64_t section_question_limit(std::uint64_t target);

// Files the questions of one answer under the outline's sections; job_chapter is where
// elements that name no known chapter go. Shells raise shellDropped in the report, questions
// past a section's limit (by the plan's target, 0 when it has none) questionsOverLimit.
void merge_question_answer(const JsonValue& answer, std::vector<ChapterRecord>& chapters, std::size_t job_chapter,
                           const QuestionPlan& plan, JsonValue& report);

// Sections cut or topped up to their targets, repeats removed, empty chapters dropped.
void top_up_questions(std::vector<ChapterRecord>& chapters, const QuestionPlan& plan, bool total_given,
                      JsonValue& report, const OfflineGenerator& offline);

}  // namespace la
