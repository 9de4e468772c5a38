/*
 * Turns bytes from a descriptor into reply lines, picks out the JSON reply a caller waits for, and
 * builds the events that ask for it. A reply travels from LineReader::refill through next to
 * wait_message, and the decision functions then map it to a choice. An absent reply, a different
 * qid and an unlisted choice all come out as abort, so a run goes on just when a fitting reply
 * says so.
 */
#include "generate/interact.h"

#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

JsonValue member_or_null(const JsonValue& o, std::string_view key) {
  const JsonValue* v = json_get(o, key);
  return v ? *v : JsonValue();
}

JsonValue options(std::initializer_list<const char*> words) {
  JsonValue a = JsonValue::array();
  for (const char* w : words) a.push(w);
  return a;
}

}  // namespace

// next calls this with pos_ at the end of the buffer, so the erase empties it and the buffer holds
// at most one block, however long the line is.
bool LineReader::refill() {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadBlock);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old, kReadBlock);
    // A signal can interrupt the read before data arrives; that is not the end of input, so the
    // read is repeated.
    if (n < 0 && errno == EINTR) continue;
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) eof_ = true;  // a read error ends the replies like the end of input
    return n > 0;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool overlong = false;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', pos_);
    const std::size_t end = nl == std::string::npos ? buffer_.size() : nl;
    if (!overlong) {
      // The limit counts bytes without the newline; a line of exactly max_line_ bytes still
      // passes.
      if (line.size() + (end - pos_) > max_line_) {
        overlong = true;
        // The swap frees the memory, which clear() would keep. Scanning goes on to the newline, so
        // the next call starts on a fresh line.
        std::string().swap(line);
      } else {
        line.append(buffer_, pos_, end - pos_);
      }
    }
    pos_ = end;
    if (nl != std::string::npos) {
      ++pos_;
      return overlong ? Status::overlong : Status::line;
    }
    if (!refill()) {
      if (overlong) return Status::overlong;
      // For the input "a\nb" the calls give "a", then "b", then end.
      return line.empty() ? Status::end : Status::line;
    }
  }
}

std::optional<JsonValue> wait_message(LineReader& in, std::string_view type) {
  // Held for the whole wait: a second waiter blocks until this one is done, and replies skipped
  // here are consumed for it too.
  std::lock_guard<std::mutex> hold(in.lock());
  std::string line;
  for (;;) {
    const LineReader::Status status = in.next(line);
    if (status == LineReader::Status::end) return std::nullopt;
    if (status == LineReader::Status::overlong) continue;
    if (!utf8_valid(line)) return std::nullopt;
    const std::string_view t = trim(line);
    if (t.empty()) continue;
    auto reply = json_parse(t);
    if (!reply) continue;
    const std::string kind = json_text(*reply, "type");
    if (kind == type) return std::move(reply).value();
    if (kind == "abort") return std::nullopt;
  }
}

JsonValue outline_event(const JsonValue& preview, const JsonValue& suggest) {
  JsonValue e = JsonValue::object();
  json_set(e, "type", "outline");
  json_set(e, "preview", preview);
  json_set(e, "suggest", suggest);
  json_set(e, "at", now_iso());
  return e;
}

JsonValue insufficient_question_event(const JsonValue& details) {
  JsonValue e = JsonValue::object();
  json_set(e, "type", "question");
  json_set(e, "qid", "insufficient");
  json_set(e, "kind", "insufficient");
  json_set(e, "prompt", "没有足够的有效内容，可能无法生成完整的学习库");
  json_set(e, "hint", json_text(details, "hint"));
  json_set(e, "options", options({"continue", "abort"}));
  json_set(e, "data", details);
  json_set(e, "at", now_iso());
  return e;
}

JsonValue chapter_question_event(const JsonValue& question) {
  JsonValue e = JsonValue::object();
  json_set(e, "type", "question");
  json_set(e, "qid", json_text(question, "qid"));
  json_set(e, "kind", "chapter");
  json_set(e, "prompt", json_text(question, "prompt"));
  json_set(e, "options", options({"ok", "abort", "ok-all"}));
  // The key is set even when the question carries no data.
  json_set(e, "data", member_or_null(question, "data"));
  json_set(e, "at", now_iso());
  return e;
}

InsufficientDecision insufficient_decision(const std::optional<JsonValue>& answer) {
  if (!answer) return InsufficientDecision::abort;
  if (json_as_str(json_get(*answer, "qid")) != "insufficient") return InsufficientDecision::abort;
  return json_text(*answer, "choice") == "continue" ? InsufficientDecision::proceed : InsufficientDecision::abort;
}

ChapterDecision chapter_decision(const std::optional<JsonValue>& answer, std::string_view qid) {
  if (!answer) return ChapterDecision::abort;
  // A late answer to another chapter's question must not approve this one.
  if (json_as_str(json_get(*answer, "qid")) != qid) return ChapterDecision::abort;
  const std::string choice = json_text(*answer, "choice");
  if (choice == "ok" || choice == "continue") return ChapterDecision::ok;
  if (choice == "ok-all") return ChapterDecision::ok_all;
  return ChapterDecision::abort;
}

}  // namespace la
