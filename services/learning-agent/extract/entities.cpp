#include "extract/entities.h"

#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace la {
namespace {

// A reference's ";" lies at most this many bytes after its "&".
constexpr std::size_t kMaxReferenceSpan = 11;

std::optional<std::string_view> named_reference(std::string_view name) {
  if (name == "nbsp") return " ";
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return std::nullopt;
}

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#x41", "#X41" or "#65": the code point when it is a Unicode scalar value. The span bound
// keeps the digits short enough that the value cannot overflow.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  unsigned base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    // Only the bytes within reach of the span are searched, so a text of many "&" stays linear.
    const std::size_t semicolon = text.substr(amp + 1, kMaxReferenceSpan).find(';');
    if (semicolon != std::string_view::npos) {
      const std::string_view name = text.substr(amp + 1, semicolon);
      if (auto named = named_reference(name)) {
        out.append(*named);
        at = amp + semicolon + 2;
        continue;
      }
      if (auto cp = numeric_reference(name)) {
        utf8_append(out, *cp);
        at = amp + semicolon + 2;
        continue;
      }
    }
    out.push_back('&');
    at = amp + 1;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace la
