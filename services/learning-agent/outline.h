// The outline between its making and the questions: the preview and the suggested level of
// detail offered for confirmation, the edits a confirm reply carries, and the step that asks
// and applies the answer.
#pragma once

#include <cstdint>
#include <optional>

#include "error.h"
#include "hooks.h"
#include "json.h"
#include "library_record.h"

namespace la {

// {title, subject, category, description, chapters[{id, name, summary, sections[...]}], plates[...]}
JsonValue outline_preview(const LibraryRecord& outline);
// {depth, perSection, maxSections, label, reason}, chosen by the sources' effective characters.
JsonValue outline_suggestion(std::uint64_t total_chars);

// Applies the edits of a confirm reply (texts, chapters, sections, plates, renamed chapters in
// the plates' chapter lists) to the outline.
void apply_outline_edits(LibraryRecord& outline, const JsonValue& edits);
// What a confirm reply decides; an accepted reply's edits are applied to the outline first.
OutlineDecision outline_decision(const JsonValue& reply, LibraryRecord& outline);

// The values of a run that the user may change while confirming.
struct OutlineTargets {
  std::uint64_t per_section = 3;
  std::optional<std::uint64_t> question_total;
  std::uint64_t case_total = 0;
};

// Offers the outline through the hooks and applies the decision: LA016 when it is declined.
AgentStatus confirm_outline_step(HooksAdapter& hooks, LibraryRecord& outline, std::uint64_t total_chars,
                                 OutlineTargets& targets);

}  // namespace la
