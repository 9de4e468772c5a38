/*
 * Checks, repairs and trims UTF-8 text. The checker and the lossy converter both step through the
 * bytes with utf8_sequence_length, which gives 0 where no well-formed sequence starts; trimming
 * compares whole encoded characters at each end.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace mirevol {

namespace {

// Every White_Space character of Unicode, encoded.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

size_t white_prefix(std::string_view text) {
  for (const auto ws : kWhiteSpace) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

size_t white_suffix(std::string_view text) {
  for (const auto ws : kWhiteSpace) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's buffer, so that buffer must outlive it. Text made of
// white space alone ends up empty.
std::string_view trim_white_space(std::string_view text) {
  while (const size_t n = white_prefix(text)) text.remove_prefix(n);
  while (const size_t n = white_suffix(text)) text.remove_suffix(n);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Eight ASCII bytes at a time: most text the shell checks is mostly ASCII.
    uint64_t block;
    if (bytes.size() - i >= sizeof block) {
      std::memcpy(&block, bytes.data() + i, sizeof block);
      // The mask picks the top bit of each byte, which ASCII leaves clear; one set bit sends the
      // position to the per-character check.
      if ((block & 0x8080808080808080u) == 0) {
        i += sizeof block;
        continue;
      }
    }
    const size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      // One mark replaces one byte, not a whole broken sequence: E4 B8 at the end of the text
      // gives two marks.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace mirevol
