#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirevol {

// The length of the well-formed sequence at bytes[i] (i < bytes.size()), or 0 when it is
// ill-formed by the rule below. Inline: the checker and the JSON string writer call it for every
// character of text that is mostly Chinese.
inline size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  const size_t n = bytes.size();
  const auto b0 = static_cast<uint8_t>(bytes[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text without the Unicode white space (ASCII blanks, no-break and ideographic spaces, line
// and paragraph separators...) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace mirevol
