/*
 * Checks the line-based dialogue with a calling program: reading its JSON replies, turning them
 * into decisions, and building the question events sent to it. Replies are queued in a temporary
 * file, and wait_message takes lines from it until one has the wanted type. The decision tests
 * then show that a missing, mismatched or unknown reply means abort, so the run goes on only after
 * a clear answer.
 */
#include "generate/interact.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

// Replies queued by a caller, served from a temporary file (a pipe would block on large ones).
class Replies {
 public:
  explicit Replies(const std::string& text, std::size_t max_line = kMaxReplyLineBytes) : file_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file_);
    // The reader works on the descriptor and not on the stream, so the buffered bytes must be
    // flushed and the offset set back to the start before it is created. Otherwise it would find
    // the end of the file at once.
    std::fflush(file_);
    ::lseek(::fileno(file_), 0, SEEK_SET);
    reader_ = std::make_unique<LineReader>(::fileno(file_), max_line);
  }
  ~Replies() { std::fclose(file_); }
  LineReader& reader() { return *reader_; }

 private:
  std::FILE* file_;
  // Held by pointer because the reader can be built only after the file is filled and rewound.
  std::unique_ptr<LineReader> reader_;
};

// Gives "none" when the wait ended without a message, which differs from the empty string for a
// message that has no type.
std::string type_of(const std::optional<JsonValue>& v) { return v ? json_as_str(json_get(*v, "type")).value_or("") : "none"; }

TEST(WaitMessage, SkipsNoiseAndStopsAtAbortOrEnd) {
  // The wait for a confirm passes over blank lines, plain text, an answer and an array before it
  // finds n = 1, whose carriage return does no harm.
  Replies r("\n   \nhello\n{\"type\":\"answer\",\"qid\":\"x\"}\n[1,2]\n{\"type\":\"confirm\",\"n\":1}\r\n"
            "{\"type\":\"confirm\",\"n\":2}\n{\"type\":\"abort\"}\n{\"type\":\"confirm\",\"n\":3}");
  auto first = wait_message(r.reader(), "confirm");
  ASSERT_EQ(type_of(first), "confirm");
  EXPECT_EQ(json_get(*first, "n")->as_number(), 1);
  EXPECT_EQ(json_get(*wait_message(r.reader(), "confirm"), "n")->as_number(), 2);
  // The abort is used up by this wait, so the next one goes on with the line after it and finds n
  // = 3.
  EXPECT_EQ(type_of(wait_message(r.reader(), "answer")), "none") << "abort ends the wait";
  auto last = wait_message(r.reader(), "confirm");  // a last line without its line feed counts
  ASSERT_TRUE(last);
  EXPECT_EQ(json_get(*last, "n")->as_number(), 3);
  EXPECT_EQ(type_of(wait_message(r.reader(), "confirm")), "none") << "end of input";
}

TEST(WaitMessage, InvalidUtf8EndsAndOverlongLinesAreSkipped) {
  // The second line would be a valid answer, but the bad byte in the first ends the wait before it
  // is reached.
  Replies bad("{\"type\":\"answer\",\"x\":\"\xff\"}\n{\"type\":\"answer\"}\n");
  EXPECT_EQ(type_of(wait_message(bad.reader(), "answer")), "none");

  // The line has over 300000 bytes against a cap of 65536. It is valid JSON, so only its length
  // can be the reason for skipping it.
  const std::string huge = "{\"type\":\"answer\",\"pad\":\"" + std::string(300000, 'x') + "\"}\n";
  Replies capped(huge + "{\"type\":\"answer\",\"ok\":true}\n", 64 * 1024);
  auto v = wait_message(capped.reader(), "answer");
  ASSERT_TRUE(v);
  EXPECT_TRUE(json_get(*v, "ok")) << "the over-long reply is skipped whole, the next one is read";
  Replies only_overlong(huge, 64 * 1024);
  EXPECT_FALSE(wait_message(only_overlong.reader(), "answer"));
}

TEST(ReplyDecisions, AnswersToQuestions) {
  // The reply must name the question asked: an ok for chapter-3 does not confirm chapter-2. The
  // choice is compared with case, so OK aborts.
  const std::vector<std::tuple<std::string, std::string, ChapterDecision>> chapter = {
      {R"({"qid":"chapter-2","choice":"ok"})", "chapter-2", ChapterDecision::ok},
      {R"({"qid":"chapter-2","choice":"continue"})", "chapter-2", ChapterDecision::ok},
      {R"({"qid":"chapter-2","choice":"ok-all"})", "chapter-2", ChapterDecision::ok_all},
      {R"({"qid":"chapter-3","choice":"ok"})", "chapter-2", ChapterDecision::abort},
      {R"({"qid":"chapter-2"})", "chapter-2", ChapterDecision::abort},
      {R"({"qid":"chapter-2","choice":"OK"})", "chapter-2", ChapterDecision::abort},
  };
  for (const auto& [reply, qid, decision] : chapter) EXPECT_EQ(chapter_decision(parse(reply), qid), decision) << reply;
  EXPECT_EQ(chapter_decision(std::nullopt, "chapter-0"), ChapterDecision::abort);

  EXPECT_EQ(insufficient_decision(parse(R"({"qid":"insufficient","choice":"continue"})")), InsufficientDecision::proceed);
  // The right choice is not enough without the question's id.
  EXPECT_EQ(insufficient_decision(parse(R"({"choice":"continue"})")), InsufficientDecision::abort);
  EXPECT_EQ(insufficient_decision(parse(R"({"qid":"insufficient","choice":"abort"})")), InsufficientDecision::abort);
  EXPECT_EQ(insufficient_decision(std::nullopt), InsufficientDecision::abort);
}

// Lists the keys as they are stored, so that a change in their order shows up in the comparison.
std::string members(const JsonValue& v) {
  std::string keys;
  for (const JsonMember& m : v.as_object()) keys += std::string(m.key) + ",";
  return keys;
}

TEST(QuestionEvents, MembersInOrderWithTimeLast) {
  const std::regex iso("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$");
  const JsonValue details = parse(R"({"totalChars":10,"minContentChars":400,"sources":1,"hint":"多给点","notes":[]})");
  const JsonValue ins = insufficient_question_event(details);
  EXPECT_EQ(members(ins), "type,qid,kind,prompt,hint,options,data,at,");
  EXPECT_EQ(json_as_str(json_get(ins, "prompt")), "没有足够的有效内容，可能无法生成完整的学习库");
  EXPECT_EQ(json_as_str(json_get(ins, "hint")), "多给点");
  EXPECT_EQ(json_to_string(*json_get(ins, "options")), R"(["continue","abort"])");
  // The details are passed on whole, although the hint is also copied to the top level.
  EXPECT_EQ(*json_get(ins, "data"), details);
  EXPECT_TRUE(std::regex_match(*json_as_str(json_get(ins, "at")), iso));

  const JsonValue ch = chapter_question_event(parse(R"({"qid":"chapter-0","prompt":"继续？","data":{"index":0}})"));
  EXPECT_EQ(members(ch), "type,qid,kind,prompt,options,data,at,");
  EXPECT_EQ(json_to_string(*json_get(ch, "options")), R"(["ok","abort","ok-all"])");
  // Missing members do not fail: the id becomes an empty string, and data is present but null.
  const JsonValue bare = chapter_question_event(JsonValue::object());
  EXPECT_EQ(json_as_str(json_get(bare, "qid")), "");
  EXPECT_TRUE(json_get(bare, "data")->is_null());

  EXPECT_EQ(members(outline_event(JsonValue::object(), JsonValue::object())), "type,preview,suggest,at,");
}

}  // namespace
}  // namespace la
