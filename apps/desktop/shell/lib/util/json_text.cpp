#include "util/json_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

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

// A well-formed three-byte sequence at text[i] (U+0800..U+FFFF but the surrogates): the common
// case of Chinese text, checked without the general decoder.
bool three_byte_sequence(std::string_view text, size_t i) {
  if (text.size() - i < 3) return false;
  const auto b0 = static_cast<uint8_t>(text[i]), b1 = static_cast<uint8_t>(text[i + 1]),
             b2 = static_cast<uint8_t>(text[i + 2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  return (b0 != 0xE0 || b1 >= 0xA0) && (b0 != 0xED || b1 < 0xA0);
}

// Bytes of text escaped into one piece of room: its worst case stays in the cache.
constexpr size_t kSliceBytes = size_t(1) << 12;

}  // namespace

std::string dump_json(const json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

namespace {

// The library's serializer checks and writes strings a byte at a time through its UTF-8 decoder,
// which for an answer that carries files of text costs more than the rest of the command. Strings
// go through append_json_string instead; the library writes only what is left (numbers, booleans,
// null, binary values, and a string that is not UTF-8, with its U+FFFD replacements), through one
// serializer made on first use, which appends straight to the same text.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void value(const json& v) {
    switch (v.type()) {
      case json::value_t::object:
        out_ += '{';
        for (bool first = true; const auto& [key, item] : v.get_ref<const json::object_t&>()) {
          if (!std::exchange(first, false)) out_ += ',';
          text(key);
          out_ += ':';
          value(item);
        }
        out_ += '}';
        return;
      case json::value_t::array:
        out_ += '[';
        for (bool first = true; const auto& item : v.get_ref<const json::array_t&>()) {
          if (!std::exchange(first, false)) out_ += ',';
          value(item);
        }
        out_ += ']';
        return;
      case json::value_t::string:
        text(v.get_ref<const std::string&>());
        return;
      default:
        library(v);
    }
  }

 private:
  void text(const std::string& s) {
    if (!append_json_string(out_, s)) library(json(s));
  }

  void library(const json& v) {
    if (!library_) {
      library_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ', json::error_handler_t::replace);
    }
    library_->dump(v, false, false, 0);
  }

  std::string& out_;
  std::optional<nlohmann::detail::serializer<json>> library_;
};

}  // namespace

void append_json(std::string& out, const json& value) { CompactWriter(out).value(value); }

bool append_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  // Room for the text as it mostly is (few escapes) and the worst case of one slice, so that the
  // slices below neither move the text nor touch fresh memory.
  out.reserve(start + 2 + text.size() + kMaxEscapeBytes * std::min(text.size(), kSliceBytes));
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Room for the worst case of one slice, written through a pointer: an append per escape
    // costs more than the copy itself in text that is mostly quoted JSON. Slices keep that room
    // small beside a long text; a sequence may end past its slice, and takes no more bytes than
    // its first byte's share of the room.
    const size_t stop = i + std::min(text.size() - i, kSliceBytes);
    const size_t at = out.size();
    out.resize(at + kMaxEscapeBytes * (stop - i));
    char* p = out.data() + at;
    while (i < stop) {
      const char c = text[i];
      const char escape = kStringEscapes[static_cast<uint8_t>(c)];
      if (escape == 0) {
        *p++ = c;
        ++i;
      } else if (escape == 1) {
        const size_t len = three_byte_sequence(text, i) ? 3 : utf8_sequence_length(text, i);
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
    out.resize(size_t(p - out.data()));
  }
  out += '"';
  return true;
}

namespace {

// The shell's one reader of JSON text, written for the page's messages: it copies each string
// once with a block scan, where the library's lexer handles every byte twice (the bridge's round
// trips are timed against a plain fetch). It reads as the library reads, value and kinds of
// number alike: a number other than a short integer is handed to the library, one at a time.
class BoundedJsonReader {
 public:
  explicit BoundedJsonReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // False, with the place of the fault kept, when the text is not one JSON value within the bound.
  bool document(json& out) {
    // A byte order mark at the start is passed over, as the library does.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

  // The fault document() found, as the library's kinds of exception: out_of_range with
  // kJsonTooDeepId past the bound, else a parse error at the byte where reading stopped.
  [[noreturn]] void throw_fault() const {
    if (too_deep_) throw json::out_of_range::create(kJsonTooDeepId, kJsonTooDeepText, nullptr);
    throw json::parse_error::create(101, size_t(p_ - begin_) + 1, "syntax error: not a JSON text", nullptr);
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool take_word(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // `depth`: the containers around this value (the library's callback counts the same way).
  bool value(json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return take_word("true");
      case 'f':
        out = false;
        return take_word("false");
      case 'n':
        out = nullptr;
        return take_word("null");
      default:
        return number(out);
    }
  }

  bool object(json& out, int depth) {
    if (depth >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++p_;
    out = json::object();
    skip_space();
    if (take('}')) return true;
    for (;;) {
      skip_space();
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      // A repeated key keeps its last value, as in the library.
      if (!value(out[std::move(key)], depth + 1)) return false;
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool array(json& out, int depth) {
    if (depth >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++p_;
    out = json::array();
    auto& items = out.get_ref<json::array_t&>();
    skip_space();
    if (take(']')) return true;
    for (;;) {
      skip_space();
      if (!value(items.emplace_back(), depth + 1)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // Up to 18 digits without a fraction or exponent fit either integer type: the library reads
  // them as unsigned, or as signed after a minus.
  bool number(json& out) {
    const char* start = p_;
    const bool negative = take('-');
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t count = size_t(p_ - digits);
    if (count == 0) return false;
    const bool more = p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E');
    if (!more && count <= 18 && (count == 1 || *digits != '0')) {
      uint64_t n = 0;
      for (const char* d = digits; d != p_; ++d) n = n * 10 + uint64_t(*d - '0');
      if (negative) {
        out = -static_cast<int64_t>(n);
      } else {
        out = n;
      }
      return true;
    }
    while (p_ != end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' ||
                          *p_ == '-')) {
      ++p_;
    }
    json number = json::parse(start, p_, nullptr, /*allow_exceptions=*/false);
    if (!number.is_number()) return false;
    out = std::move(number);
    return true;
  }

  // Any quote, backslash, control byte or non-ASCII byte in the eight bytes at `p`.
  static bool block_needs_care(const char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t w;
    std::memcpy(&w, p, 8);
    const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((w | ((w - kOnes * 0x20) & ~w)) & kHigh) != 0 || has_zero(w ^ (kOnes * '"')) != 0 ||
           has_zero(w ^ (kOnes * '\\')) != 0;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at p_.
  bool hex4(uint32_t& unit) {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    unit = 0;
    for (int k = 2; k < 6; ++k) {
      const int d = hex_digit(p_[k]);
      if (d < 0) return false;
      unit = unit << 4 | uint32_t(d);
    }
    p_ += 6;
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // At the opening quote; the bytes between escapes are copied in one piece.
  bool string(std::string& out) {
    ++p_;
    const char* run = p_;
    for (;;) {
      while (end_ - p_ >= 8 && !block_needs_care(p_)) p_ += 8;
      if (p_ == end_) return false;
      const auto c = static_cast<uint8_t>(*p_);
      if (c >= 0x80) {
        const size_t len = utf8_sequence_length(std::string_view(p_, size_t(end_ - p_)), 0);
        if (len == 0) return false;
        p_ += len;
      } else if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      } else if (c == '\\') {
        out.append(run, p_);
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else {
        ++p_;
      }
    }
  }

  // At a backslash.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    char plain;
    switch (p_[1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        uint32_t unit;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          uint32_t low;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
      }
      default:
        return false;
    }
    out.push_back(plain);
    p_ += 2;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool too_deep_ = false;
};

}  // namespace

json parse_json_bounded(std::string_view text) {
  BoundedJsonReader reader(text);
  json value;
  if (!reader.document(value)) reader.throw_fault();
  return value;
}

std::optional<json> try_parse_json_bounded(std::string_view text) {
  json value;
  if (!BoundedJsonReader(text).document(value)) return std::nullopt;
  return value;
}

}  // namespace mirevol
