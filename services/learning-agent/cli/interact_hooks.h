// The interactive session's hooks: each question goes out as an event line, and the run waits
// for its reply on standard input.
#pragma once

#include <cstdint>
#include <string_view>

#include "generate/core/hooks.h"
#include "generate/interact.h"

namespace la {

// The reader of standard input, shared by every wait of the process.
LineReader& stdin_replies();

struct InteractiveHooks : GenerationHooks {
  explicit InteractiveHooks(LineReader& in = stdin_replies()) : in_(in) {}
  void progress(std::string_view stage, std::uint32_t percent, std::string_view message) override;
  AgentResult<OutlineDecision> confirm_outline(LibraryRecord& outline, const JsonValue& suggest) override;
  AgentResult<InsufficientDecision> on_insufficient(const JsonValue& details) override;
  AgentResult<ChapterDecision> confirm_chapter(const JsonValue& question) override;

 private:
  LineReader& in_;
};

}  // namespace la
