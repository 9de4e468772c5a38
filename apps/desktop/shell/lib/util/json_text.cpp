#include "util/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace mirevol {

using nlohmann::json;

namespace {

// What dump_json writes for each byte of a string: 0 for the byte itself, 'u' for \u00XX, another
// letter for that letter after a backslash, 1 for the first byte of a multibyte character (kept
// once the sequence is checked).
constexpr std::array<char, 256> kStringEscapes = [] {
  std::array<char, 256> escapes{};
  for (int b = 0; b < 0x20; ++b) escapes[b] = 'u';
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  for (int b = 0x80; b < 0x100; ++b) escapes[b] = 1;
  return escapes;
}();

// The most a byte of text becomes: \u00XX.
constexpr size_t kMaxEscapeBytes = 6;

}  // namespace

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool append_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  // Room for the worst case, written through a pointer: an append per escape costs more than
  // the copy itself in text that is mostly quoted JSON.
  out.resize(start + 2 + kMaxEscapeBytes * text.size());
  char* p = out.data() + start;
  *p++ = '"';
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char escape = kStringEscapes[static_cast<uint8_t>(c)];
    if (escape == 0) {
      *p++ = c;
      ++i;
    } else if (escape == 1) {
      const size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        out.resize(start);
        return false;
      }
      std::memcpy(p, text.data() + i, len);
      p += len;
      i += len;
    } else {
      *p++ = '\\';
      *p++ = escape;
      if (escape == 'u') {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<uint8_t>(c);
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[b >> 4];
        *p++ = kHex[b & 15];
      }
      ++i;
    }
  }
  *p++ = '"';
  out.resize(size_t(p - out.data()));
  return true;
}

json parse_json_bounded(std::string_view text) {
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw json::out_of_range::create(kJsonTooDeepId, "JSON nested deeper than 512 levels", nullptr);
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), limit);
}

std::optional<json> try_parse_json_bounded(std::string_view text) {
  try {
    return parse_json_bounded(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace mirevol
