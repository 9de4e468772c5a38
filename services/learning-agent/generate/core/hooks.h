// How the generation pipeline reports progress and asks for decisions. The interactive
// session answers the questions through its caller; a plain run answers them itself, so it
// never waits for input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "library/library_record.h"

namespace la {

struct OutlineDecision {
  bool accepted = false;
  std::optional<std::uint64_t> per_section;
  std::optional<std::uint64_t> question_total;
  std::optional<std::uint64_t> case_total;
  std::string note;
};

enum class InsufficientDecision { proceed, abort };
enum class ChapterDecision { ok, abort, ok_all };

class GenerationHooks {
 public:
  virtual ~GenerationHooks() = default;
  virtual void progress(std::string_view stage, std::uint32_t percent, std::string_view message) = 0;
  // May edit the outline in place.
  virtual AgentResult<OutlineDecision> confirm_outline(LibraryRecord& outline, const JsonValue& suggest) = 0;
  virtual AgentResult<InsufficientDecision> on_insufficient(const JsonValue& details) = 0;
  // The question {qid, prompt, data} about one generated chapter.
  virtual AgentResult<ChapterDecision> confirm_chapter(const JsonValue& question) = 0;
};

// Writes one event line; the command line supplies the writer of standard output.
using EventLineWriter = void (*)(const JsonValue& event);

// What the driver is handed: the interactive hooks, or progress lines only, or nothing.
// Without interactive hooks the outline stands, thin content aborts and every chapter is ok.
class HooksAdapter {
 public:
  static HooksAdapter interactive(GenerationHooks& hooks) { return HooksAdapter(&hooks, nullptr); }
  static HooksAdapter json_progress(EventLineWriter write_line) { return HooksAdapter(nullptr, write_line); }
  static HooksAdapter silent() { return HooksAdapter(nullptr, nullptr); }

  bool is_interactive() const { return hooks_ != nullptr; }

  void progress(std::string_view stage, std::uint32_t percent, std::string_view message);
  AgentResult<OutlineDecision> confirm_outline(LibraryRecord& outline, const JsonValue& suggest);
  AgentResult<InsufficientDecision> on_insufficient(const JsonValue& details);
  AgentResult<ChapterDecision> confirm_chapter(const JsonValue& question);

 private:
  HooksAdapter(GenerationHooks* hooks, EventLineWriter write_line) : hooks_(hooks), write_line_(write_line) {}
  GenerationHooks* hooks_;
  EventLineWriter write_line_;
};

}  // namespace la
