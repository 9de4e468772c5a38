/*
 * Turns the answer to an outline question into edits and new targets. The step reports progress,
 * asks through the hooks, then checks the outline's size, merges the given numbers into the
 * targets and refuses a question total that the cases use up. The reply parser applies edits to
 * the outline directly, so the size check has to come after the answer.
 */
#include "generate/core/outline_step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "library/outline.h"

namespace la {
namespace {

constexpr std::uint64_t kMaxCaseTotal = 200;

}  // namespace

std::optional<std::uint64_t> section_question_total(const OutlineTargets& targets) {
  if (!targets.question_total) return std::nullopt;
  // The comparison guards the unsigned subtraction from wrapping: 30 with 5 cases leaves 25, while
  // 5 with 5 leaves 0.
  return *targets.question_total > targets.case_total ? *targets.question_total - targets.case_total : 0;
}

std::string no_question_room(std::uint64_t total, std::uint64_t cases) {
  return "题目总数 " + std::to_string(total) + " 不大于案例数 " + std::to_string(cases) +
         "，留给选择题与判断题的是 0 道（题目总数含案例）";
}

std::string question_room_example(std::uint64_t cases, std::string_view total_name, std::string_view cases_name) {
  return std::string(total_name) + " 是选择题、判断题与案例的总数：要 10 道选择题和 " + std::to_string(cases) + " 个案例，请给 " +
         std::string(total_name) + " " + std::to_string(cases + 10) + "、" + std::string(cases_name) + " " +
         std::to_string(cases);
}

std::optional<std::uint64_t> nonneg_integer_part(const JsonValue* value) {
  if (!value || !value->is_number()) return std::nullopt;
  double x = value->as_number();
  if (std::isnan(x) || x < 0) return std::nullopt;
  // 2^64 is the first double past the largest uint64; everything from there saturates.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

OutlineDecision outline_decision(const JsonValue& reply, LibraryRecord& outline) {
  OutlineDecision d;
  // Declining takes an explicit false. A reply without the member, or with a value that is not a
  // boolean, counts as accepted. A declined reply returns before its edits are read.
  if (const JsonValue* accepted = json_get(reply, "accepted"); accepted && accepted->is_bool() && !accepted->as_bool())
    return d;
  d.accepted = true;
  const JsonValue* edits = json_get(reply, "outline");
  // "edits" is consulted just when "outline" is absent; the two are not merged.
  if (!edits) edits = json_get(reply, "edits");
  if (edits) apply_outline_edits(outline, *edits);

  d.per_section = nonneg_integer_part(json_get(reply, "perSection"));
  // An explicit perSection wins over depth, even when it is 0. An unknown depth leaves the number
  // unset, which keeps the run's current value.
  if (!d.per_section) {
    const std::string depth = json_text(reply, "depth");
    if (depth == "simple") d.per_section = 2;
    else if (depth == "detail") d.per_section = 6;
    else if (depth == "deep") d.per_section = 10;
  }
  // Zero means "not given" for the question total, but for caseCount below it is a real choice: no
  // cases.
  if (auto total = nonneg_integer_part(json_get(reply, "questionCount")); total && *total != 0) d.question_total = total;
  d.case_total = nonneg_integer_part(json_get(reply, "caseCount"));
  d.note = json_text(reply, "note");
  return d;
}

AgentStatus confirm_outline_step(HooksAdapter& hooks, LibraryRecord& outline, std::uint64_t total_chars,
                                 OutlineTargets& targets) {
  hooks.progress("outline", 50, "大纲已生成");
  auto decision = hooks.confirm_outline(outline, outline_suggestion(total_chars));
  if (!decision) return fail(std::move(decision).error());
  if (!decision->accepted) return fail(error_coded(ErrorCode::OutlineDeclined, "用户未确认大纲"));
  if (auto size = check_outline_size(outline); !size) return fail(std::move(size).error());
  // A perSection of 0, or of 0.7 cut to 0, becomes 1.
  if (decision->per_section) targets.per_section = std::max<std::uint64_t>(*decision->per_section, 1);
  if (decision->question_total) targets.question_total = decision->question_total;
  // The targets change before the room check below, so a failed step can leave them, and the
  // edited outline, altered; the caller must not go on with them.
  if (decision->case_total) targets.case_total = std::min(*decision->case_total, kMaxCaseTotal);
  // Values the reply leaves alone came from the command line, which has refused such a pair.
  if ((decision->question_total || decision->case_total) && section_question_total(targets) == std::uint64_t{0})
    return fail(error_new(ErrorCode::ContentInvalid, "确认的" + no_question_room(*targets.question_total, targets.case_total),
                          question_room_example(targets.case_total, "questionCount", "caseCount")));
  // An empty note would only add a dangling label to the description.
  if (!decision->note.empty())
    outline.description = outline.description.empty() ? "用户补充要求：" + decision->note
                                                       : outline.description + "\n用户补充要求：" + decision->note;
  hooks.progress("outline", 57, "大纲已确认");
  return ok_status();
}

}  // namespace la
