#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace la {

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  utf8_for_each(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

bool utf8_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Runs of ASCII eight bytes at a time (a JSON document's indentation and punctuation), and
    // the three-byte form of most CJK text (lead E1-EC or EE-EF: never overlong, never a
    // surrogate) without a full decode; everything else is decoded.
    if (std::uint64_t w; i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      // The rest of a run of such characters without going back to the ASCII test: two at a
      // time while eight bytes remain (leads 1110xxxx at bytes 0 and 3, continuations at 1, 2,
      // 4 and 5; a low nibble of 0 or D is left to the decoder), then one.
      for (i += 3;;) {
        if constexpr (std::endian::native == std::endian::little) {
          std::uint64_t w;
          if (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x0000C0C0F0C0C0F0ULL) == 0x00008080E08080E0ULL)) {
            const unsigned first = static_cast<unsigned>(w) & 0xF, second = static_cast<unsigned>(w >> 24) & 0xF;
            if (first != 0 && first != 0xD && second != 0 && second != 0xD) {
              i += 6;
              continue;
            }
          }
        }
        if (i + 2 >= n) break;
        const unsigned lead = p[i];
        if (lead - 0xE1 > 0xEF - 0xE1 || lead == 0xED || ((p[i + 1] & 0xC0) | (p[i + 2] & 0xC0) >> 2) != 0xA0) break;
        i += 3;
      }
      continue;
    }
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
