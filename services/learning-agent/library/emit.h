// The application's question-bank files: a learning library (plexa/v1 or v2 content file)
// becomes data.js (window.BANK, the single, multiple-choice and true/false questions) and
// kb.js (window.KB, the learning-material base), which the desktop app loads as a subject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "base/json.h"
#include "library/kb.h"
#include "library/richtext.h"

namespace la {

struct EmitResult {
  std::filesystem::path data_path;  // <app dir>/data.js
  std::filesystem::path kb_path;    // <app dir>/kb.js
  std::size_t data_bytes = 0;
  std::size_t kb_bytes = 0;
};

// Reads the content file, builds both files and only then writes them into app_dir (created
// when missing), data.js first. LA009 for a content file that is missing, unreadable, not
// JSON, not plexa/v1 or v2, or has nothing to convert; LA013 when writing fails.
AgentResult<EmitResult> emit_app(const std::filesystem::path& content_path,
                                 const std::filesystem::path& app_dir);

// The question bank {chapters, questions, meta} of a library; default_source is the bank's
// source when meta.sourceFile is empty (the content file's name). LA009 when no question
// can be taken.
AgentResult<JsonValue> build_question_bank(const JsonValue& library,
                                           std::string_view default_source, ImageContext& ctx);

// The two file texts around already built JSON values.
std::string data_js_text(const JsonValue& bank, const JsonValue& library);
std::string kb_js_text(const KnowledgeBase& kb);

// Question ids: 100000000 + (first 32 bits of sha1_hex(seed)) mod 800000000, moved on to the
// next free number (899999999 wraps to 100000000) so ids are unique within one bank.
class QuestionIds {
 public:
  std::uint32_t claim_seed(std::string_view seed);
  std::uint32_t claim(std::uint32_t candidate);

 private:
  std::unordered_set<std::uint32_t> used_;
};

// The text a page script would print for a value: "undefined" for none, "null", "true",
// "false", number text, the string itself; "" for arrays and objects.
std::string script_text(const JsonValue* v);

// The elements of an array member; empty for anything else.
const JsonArray& member_array(const JsonValue& holder, std::string_view key);

// A value for the header comment of data.js / kb.js: "*/" and line breaks are defused so a
// title can neither close the comment nor start a line of its own.
std::string header_text(std::string_view value);

}  // namespace la
