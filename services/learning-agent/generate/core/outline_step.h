// The step that offers the outline for confirmation and applies the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "generate/core/defaults.h"
#include "generate/core/hooks.h"
#include "library/library_record.h"

namespace la {

// A count of a confirm reply (perSection, questionCount, caseCount): the integer part of a
// non-negative JSON number, saturating at the largest uint64; anything else gives nothing.
std::optional<std::uint64_t> nonneg_integer_part(const JsonValue* value);
// What a confirm reply decides; an accepted reply's edits are applied to the outline first.
OutlineDecision outline_decision(const JsonValue& reply, LibraryRecord& outline);
// The values of a run that the user may change while confirming.
struct OutlineTargets {
  std::uint64_t per_section = kDefaultQuestionsPerSection;
  std::optional<std::uint64_t> question_total;
  std::uint64_t case_total = kDefaultCaseTotal;
};

// What a question total leaves to the sections once the cases have theirs: the total counts
// both. Nothing when no total is set; 0 when it is not above the case total, a run that would
// end without a single choice or true-false question and is refused before it starts.
std::optional<std::uint64_t> section_question_total(const OutlineTargets& targets);
// The refusal of such a run, and its hint: what to ask for instead, in the names of the two
// values where the run took them (options or confirm members).
std::string no_question_room(std::uint64_t total, std::uint64_t cases);
std::string question_room_example(std::uint64_t cases, std::string_view total_name, std::string_view cases_name);

// Offers the outline through the hooks and applies the decision: LA016 when it is declined.
AgentStatus confirm_outline_step(HooksAdapter& hooks, LibraryRecord& outline, std::uint64_t total_chars,
                                 OutlineTargets& targets);

}  // namespace la
