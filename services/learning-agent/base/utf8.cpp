#include "base/utf8.h"

namespace la {

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  utf8_for_each(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

bool utf8_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_at(text, i);
    if (!c.well_formed) return false;
    i += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8_for_each(text, [&](char32_t c) { utf8_append(out, c); });
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(utf8_put(buf, cp) - buf));
}

std::string utf8_encode(char32_t cp) {
  std::string out;
  utf8_append(out, cp);
  return out;
}

std::string chars_to_string(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

std::size_t utf8_count(std::string_view text) {
  std::size_t n = 0;
  utf8_for_each(text, [&](char32_t) { ++n; });
  return n;
}

}  // namespace la
