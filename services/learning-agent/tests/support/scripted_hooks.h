// Generation hooks that answer from a script and record what they were asked, for tests of
// the driver and the outline step without a process or pipes.
#pragma once

#include <string>
#include <vector>

#include "generate/core/hooks.h"
#include "library/outline.h"
#include "generate/core/outline_step.h"

namespace la::test {

struct ScriptedHooks : GenerationHooks {
  // The confirm reply, decided as the interactive hooks decide it; none declines.
  std::optional<JsonValue> confirm_reply = json_parse(R"({"type":"confirm"})").value();
  InsufficientDecision insufficient = InsufficientDecision::abort;
  std::vector<ChapterDecision> chapters;  // answers in order; ok past the end

  std::vector<std::string> log;  // "progress <stage> <percent> <message>", "outline", "insufficient", "<qid>"
  JsonValue suggest;
  JsonValue insufficient_details;
  std::vector<JsonValue> chapter_questions;

  void progress(std::string_view stage, std::uint32_t percent, std::string_view message) override {
    log.push_back("progress " + std::string(stage) + " " + std::to_string(percent) + " " + std::string(message));
  }
  AgentResult<OutlineDecision> confirm_outline(LibraryRecord& outline, const JsonValue& s) override {
    log.push_back("outline");
    suggest = s;
    if (!confirm_reply) return OutlineDecision{};
    return outline_decision(*confirm_reply, outline);
  }
  AgentResult<InsufficientDecision> on_insufficient(const JsonValue& details) override {
    log.push_back("insufficient");
    insufficient_details = details;
    return insufficient;
  }
  AgentResult<ChapterDecision> confirm_chapter(const JsonValue& question) override {
    log.push_back(json_as_str(json_get(question, "qid")).value_or("?"));
    const std::size_t i = chapter_questions.size();
    chapter_questions.push_back(question);
    return i < chapters.size() ? chapters[i] : ChapterDecision::ok;
  }
};

}  // namespace la::test
