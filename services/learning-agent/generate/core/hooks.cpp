/*
 * Forwards a run's progress and questions to the interactive hooks when there are any, and
 * otherwise answers on the spot. Progress has one receiver at most: the hooks come first, then the
 * line writer.
 */
#include "generate/core/hooks.h"

#include "generate/core/events.h"

namespace la {

void HooksAdapter::progress(std::string_view stage, std::uint32_t percent, std::string_view message) {
  if (hooks_) hooks_->progress(stage, percent, message);
  else if (write_line_) write_line_(progress_event(stage, percent, message));
}

AgentResult<OutlineDecision> HooksAdapter::confirm_outline(LibraryRecord& outline, const JsonValue& suggest) {
  if (hooks_) return hooks_->confirm_outline(outline, suggest);
  // The optional numbers stay unset, so the caller's own targets remain in force.
  OutlineDecision accepted;
  accepted.accepted = true;
  return accepted;
}

AgentResult<InsufficientDecision> HooksAdapter::on_insufficient(const JsonValue& details) {
  if (hooks_) return hooks_->on_insufficient(details);
  return InsufficientDecision::abort;
}

AgentResult<ChapterDecision> HooksAdapter::confirm_chapter(const JsonValue& question) {
  if (hooks_) return hooks_->confirm_chapter(question);
  return ChapterDecision::ok;
}

}  // namespace la
