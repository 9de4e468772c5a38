// The interactive session's side of the protocol: events that ask (outline, question) go out
// as lines on standard output, replies (confirm, answer, abort) come back as lines on standard
// input; the command line owns both streams and hands the replies' reader in. End of input
// counts as a refusal, so a caller that goes away ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "generate/core/hooks.h"
#include "base/json.h"

namespace la {

// Longer reply lines are skipped whole: a confirm reply with a large outline stays far below,
// and a runaway writer cannot make the agent hold an unbounded line.
inline constexpr std::size_t kMaxReplyLineBytes = 4u << 20;

// Lines of a file descriptor, read in blocks; the descriptor is not closed.
class LineReader {
 public:
  enum class Status { line, overlong, end };

  explicit LineReader(int fd, std::size_t max_line = kMaxReplyLineBytes) : fd_(fd), max_line_(max_line) {}
  // The next line without its "\n"; a last line without one still counts.
  Status next(std::string& line);
  std::mutex& lock() { return lock_; }

 private:
  bool refill();

  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::mutex lock_;
};

// The first reply of the type; none at end of input, on a line that is not UTF-8, or on an
// "abort" reply. Blank lines, lines that are not JSON and replies of other types are skipped.
std::optional<JsonValue> wait_message(LineReader& in, std::string_view type);

// The events that ask; each ends with its time stamp `at`.
JsonValue outline_event(const JsonValue& preview, const JsonValue& suggest);
JsonValue insufficient_question_event(const JsonValue& details);
JsonValue chapter_question_event(const JsonValue& question);

// Decisions from replies (none: the wait ended without one).
InsufficientDecision insufficient_decision(const std::optional<JsonValue>& answer);
ChapterDecision chapter_decision(const std::optional<JsonValue>& answer, std::string_view qid);

}  // namespace la
