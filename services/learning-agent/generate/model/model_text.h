// Small helpers the model road uses to read and tidy what the model returns. The clean-up
// of texts themselves (clean_text, clean_field, json_strings, parse_weight) lives beside the
// figure code in library/textclean.h, which both share.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"
#include "library/textclean.h"

namespace la {

// The first alias key whose value is a text that is not blank; "" when none is.
std::string first_text(const JsonValue& object, std::initializer_list<std::string_view> keys);
// A chapter name without its "第N章" or "1.2" numbering, cut to 24 characters.
std::string chapter_label(std::string_view name);
// "【label】text", unless the text already starts with the framed label.
std::string label_block(std::string_view label, std::string_view text);
// The text without white space and the punctuation a paraphrase tends to swap.
std::string strip_punct(std::string_view text);
// The Chinese numeral of a chapter number: 一..九, 十, 十一..十九, then decimal digits.
std::string chinese_numeral(std::size_t n);

// Report counters: a missing or non-numeric member counts as 0 before the bump.
void bump_counter(JsonValue& report, std::string_view name);
void bump_counter(JsonValue& report, std::string_view name, std::uint64_t by);
void set_flag(JsonValue& report, std::string_view name, bool value);

}  // namespace la
