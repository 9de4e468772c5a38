// The step that offers the outline for confirmation and applies the answer.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/json.h"
#include "generate/core/defaults.h"
#include "generate/core/hooks.h"
#include "library/library_record.h"

namespace la {

// What a confirm reply decides; an accepted reply's edits are applied to the outline first.
OutlineDecision outline_decision(const JsonValue& reply, LibraryRecord& outline);
// The values of a run that the user may change while confirming.
struct OutlineTargets {
  std::uint64_t per_section = kDefaultQuestionsPerSection;
  std::optional<std::uint64_t> question_total;
  std::uint64_t case_total = kDefaultCaseTotal;
};

// Offers the outline through the hooks and applies the decision: LA016 when it is declined.
AgentStatus confirm_outline_step(HooksAdapter& hooks, LibraryRecord& outline, std::uint64_t total_chars,
                                 OutlineTargets& targets);

}  // namespace la
