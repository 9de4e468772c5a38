#pragma once

#include <string>
#include <string_view>

namespace mirevol {

// The length of the well-formed sequence at bytes[i] (i < bytes.size()), or 0 when it is
// ill-formed by the rule below.
size_t utf8_sequence_length(std::string_view bytes, size_t i);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text without the Unicode white space (ASCII blanks, no-break and ideographic spaces, line
// and paragraph separators...) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace mirevol
