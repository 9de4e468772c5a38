/*
 * Picks usable text out of model answers, normalizes names and labels for display or comparison,
 * and keeps simple counters in a JSON report. The functions hold no state of their own; the
 * counters and flags live in the report object the caller passes in.
 */
#include "generate/model/model_text.h"

#include <array>
#include <cmath>
#include <string_view>

#include "base/utf8.h"
#include "base/util.h"

namespace la {

std::string first_text(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const JsonValue* v = json_get(object, key);
    // Trimming serves only the blank test; the text is returned with its outer white space intact.
    if (v && v->is_string() && !trim(v->as_string()).empty()) return std::string(v->as_string());
  }
  return {};
}

std::string chapter_label(std::string_view name) {
  std::string_view t = trim(name);
  if (t.starts_with("第")) {
    // "第3章 极限" becomes "极限". A name that starts with "第" but has no "章" is left whole.
    if (const std::size_t at = t.find("章"); at != std::string_view::npos)
      t = trim(t.substr(at + std::string_view("章").size()));
  }
  if (const std::size_t space = t.find(' '); space != std::string_view::npos && space > 0) {
    const std::string_view head = t.substr(0, space);
    // Only a head made up of digits and dots counts as numbering: "1.2 函数" becomes "函数", while "3D
    // 打印" stays as it is because of the letter.
    if (head.find_first_not_of("0123456789.") == std::string_view::npos) t = t.substr(space + 1);
  }
  return truncate_chars(t, 24);
}

std::string label_block(std::string_view label, std::string_view text) {
  const std::string framed = "【" + std::string(label) + "】";
  if (text.starts_with(framed)) return std::string(text);
  return framed + std::string(text);
}

namespace {

// The punctuation strip_punct drops, as one switch: it runs on every character of every answer.
bool swapped_punctuation(char32_t c) {
  switch (c) {
    case U'，': case U'。': case U'、': case U'；': case U'：': case U':': case U',': case U'.': case U';': case U'!':
    case U'？': case U'?': case U'「': case U'」': case U'“': case U'”': case U'(': case U')': case U'（': case U'）':
    case U'\'': case U'"':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string strip_punct(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A malformed sequence is replaced by the replacement character, so the output stays valid
    // UTF-8 whatever the input holds.
    const Utf8Char c = utf8_decode_at(text, i);
    // A well-formed character is copied as it stands, which is its encoding.
    if (!is_white_space(c.cp) && !swapped_punctuation(c.cp))
      out.append(c.well_formed ? text.substr(i, c.length) : kReplacementUtf8);
    i += c.length;
  }
  return out;
}

std::string chinese_numeral(std::size_t n) {
  // The empty first entry makes the index equal the digit, so 14 reads entry 4 and gives "十四".
  // Zero and numbers from 20 up come out as decimal digits.
  static constexpr std::array<std::string_view, 10> kDigits = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n >= 1 && n <= 9) return std::string(kDigits[n]);
  if (n == 10) return "十";
  if (n >= 11 && n <= 19) return "十" + std::string(kDigits[n - 10]);
  return std::to_string(n);
}

void bump_counter(JsonValue& report, std::string_view name, std::uint64_t by) {
  const JsonValue* v = json_get(report, name);
  double now = 0;
  // Negative and non-finite values also restart at 0, and a fraction is floored first, so 2.7
  // bumped by 1 becomes 3.
  if (v && v->is_number() && std::isfinite(v->as_number()) && v->as_number() >= 0) now = std::floor(v->as_number());
  json_set(report, name, now + static_cast<double>(by));
}

void bump_counter(JsonValue& report, std::string_view name) { bump_counter(report, name, 1); }

void set_flag(JsonValue& report, std::string_view name, bool value) { json_set(report, name, value); }

}  // namespace la
