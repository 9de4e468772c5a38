/*
 * Turns each question of a run into an event line followed by a wait for the reply. The event has
 * to go out first, since the other side can't answer a question it hasn't seen; the reply is then
 * handed to the function that makes the decision from it.
 */
#include "cli/interact_hooks.h"

#include <unistd.h>

#include "cli/event_lines.h"
#include "generate/core/outline_step.h"
#include "library/outline.h"

namespace la {

LineReader& stdin_replies() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

void InteractiveHooks::progress(std::string_view stage, std::uint32_t percent, std::string_view message) {
  emit_progress(stage, percent, message);
}

AgentResult<OutlineDecision> InteractiveHooks::confirm_outline(LibraryRecord& outline, const JsonValue& suggest) {
  emit_event_line(outline_event(outline_preview(outline), suggest));
  std::optional<JsonValue> reply = wait_message(in_, "confirm");
  // Without a confirm message the decision keeps its default values.
  if (!reply) return OutlineDecision{};
  return outline_decision(*reply, outline);
}

AgentResult<InsufficientDecision> InteractiveHooks::on_insufficient(const JsonValue& details) {
  emit_event_line(insufficient_question_event(details));
  return insufficient_decision(wait_message(in_, "answer"));
}

AgentResult<ChapterDecision> InteractiveHooks::confirm_chapter(const JsonValue& question) {
  emit_event_line(chapter_question_event(question));
  return chapter_decision(wait_message(in_, "answer"), json_text(question, "qid"));
}

}  // namespace la
