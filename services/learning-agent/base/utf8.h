// The agent's one UTF-8 decoder and encoder.
//
// An ill-formed sequence reads as one U+FFFD per maximal subpart: the lead byte plus the
// continuation bytes that could still belong to a well-formed sequence (Unicode 3.9,
// "U+FFFD Substitution of Maximal Subparts"). So "\xE2\x82" is one U+FFFD, while each byte
// of an encoded surrogate, an overlong form or a code point past U+10FFFF is one of its own.
// Strict readers (the JSON parser, utf8_valid) use the same decoder and refuse any
// character it had to replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace la {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Utf8Char {
  char32_t cp;         // kReplacementChar for an ill-formed subpart
  std::size_t length;  // bytes read, at least 1
  bool well_formed;    // false exactly when cp replaces an ill-formed subpart
};

// Reads the character starting at text[at] (at < text.size()). Inline and written out per
// length without a loop: the JSON parser calls it for every non-ASCII character it reads.
inline Utf8Char utf8_decode_at(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const char32_t lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  const auto ill_formed = [](std::size_t length) { return Utf8Char{kReplacementChar, length, false}; };
  const auto continues = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  // C0, C1 and F5-FF never start a sequence; a lone continuation byte is ill-formed alone.
  if (lead < 0xC2 || lead > 0xF4) return ill_formed(1);
  if (lead < 0xE0) {
    if (!continues(1)) return ill_formed(1);
    return {(lead & 0x1F) << 6 | (p[1] & 0x3F), 2, true};
  }
  // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and code
  // points past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;
  else if (lead == 0xED) hi = 0x9F;
  else if (lead == 0xF0) lo = 0x90;
  else if (lead == 0xF4) hi = 0x8F;
  if (left < 2 || p[1] < lo || p[1] > hi) return ill_formed(1);
  if (!continues(2)) return ill_formed(2);
  if (lead < 0xF0) return {(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3, true};
  if (!continues(3)) return ill_formed(3);
  return {(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F), 4, true};
}

// Calls f(code point) for each character of a text, without widening it whole.
template <class F>
void utf8_for_each(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_at(text, i);
    f(c.cp);
    i += c.length;
  }
}

// The byte length a lead byte announces by its bit pattern (1 for a continuation byte and
// F8-FF), without looking at what follows. On valid text it is the decoder's length; it is
// kept for scans that have always stepped this way.
inline std::size_t utf8_lead_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code points of a text.
std::u32string utf8_decode(std::string_view text);
// No character of the text needed replacing.
bool utf8_valid(std::string_view text);
// The text with each ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// Writes a code point at out, which has room for four bytes, and returns the end; surrogates
// and values past U+10FFFF are written as U+FFFD.
inline char* utf8_put(char* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | (cp >> 6));
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | (cp >> 18));
    *out++ = char(0x80 | ((cp >> 12) & 0x3F));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}
// Appends a code point as utf8_put writes it.
void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(char32_t cp);
// The code points as text, each as utf8_append writes it.
std::string chars_to_string(std::u32string_view chars);
// Number of characters (ill-formed subparts count one each, as the U+FFFD they read as).
std::size_t utf8_count(std::string_view text);

}  // namespace la
