#include "base/json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "base/util.h"

namespace la {
namespace {

// Word-at-a-time byte tests: strings are mostly long runs of bytes that need no attention, and
// looking at eight of them per step is what keeps parsing and writing fast without intrinsics.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// High bit set in every byte of w equal to c. Exact for the lowest flagged byte; bytes above a
// match may be flagged falsely, so callers only use the lowest one.
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighBits;
}

// Same, for bytes below n (n <= 128).
std::uint64_t bytes_below(std::uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighBits; }

std::size_t first_flagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

// Whether byte c stops a string scan: a quote, a backslash, a byte below 0x20 and, when
// kStopHigh, any byte of 0x80 or above.
template <bool kStopHigh>
constexpr bool stops_scan(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || (kStopHigh && c >= 0x80);
}

// Bit i set when byte i of the sixteen at p stops a string scan.
template <bool kStopHigh>
inline unsigned stop_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
  // Signed, bytes of 0x80 and above are negative and so below 0x20 too.
  hit = _mm_or_si128(hit, kStopHigh ? _mm_cmplt_epi8(w, _mm_set1_epi8(0x20))
                                    : _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= unsigned{stops_scan<kStopHigh>(static_cast<unsigned char>(p[i]))} << i;
  return mask;
#endif
}

// The first byte from p on that stops a string scan; end when there is none. Sixteen bytes a
// step where SSE2 is there (every x86-64), eight otherwise, then byte by byte.
template <bool kStopHigh>
inline const char* string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned mask = stop_mask<kStopHigh>(p)) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (kLittleEndian) {
    while (end - p >= 8) {
      const std::uint64_t w = load8(p);
      std::uint64_t stop = bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_below(w, 0x20);
      if (kStopHigh) stop |= w & kHighBits;
      if (stop) return p + first_flagged(stop);
      p += 8;
    }
  }
  for (; p != end; ++p) {
    if (stops_scan<kStopHigh>(static_cast<unsigned char>(*p))) return p;
  }
  return end;
}

// Length of the well-formed UTF-8 sequence at p, or 0: the lenient decoder with no
// replacement allowed, so overlong forms, encoded surrogates and code points past U+10FFFF
// are refused exactly as everywhere else.
inline std::size_t well_formed_length(const char* p, const char* end) {
  const Utf8Char c = utf8_decode_at(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
  return c.well_formed ? c.length : 0;
}

// Value of each byte as a hexadecimal digit, or -1.
constexpr auto kHexValue = [] {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1);
  return t;
}();

// Four hexadecimal digits at p (which has at least four bytes), or -1.
long hex4(const char* p) {
  const auto d = [&](int i) { return static_cast<long>(kHexValue[static_cast<unsigned char>(p[i])]); };
  const long a = d(0), b = d(1), c = d(2), e = d(3);
  if ((a | b | c | e) < 0) return -1;
  return a << 12 | b << 8 | c << 4 | e;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  Parser(std::string_view text, const JsonParseOptions& options)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  bool document(JsonValue& out) {
    if (!value(out, 0)) return false;
    skip_ws();
    if (p_ != end_) return fail_at(p_, "JSON 结束后还有多余内容");
    if (duplicate_at_) {
      std::string what = "成员名 ";
      json_write_string(what, duplicate_key_);
      return fail_at(duplicate_at_, what + " 重复");
    }
    return true;
  }

  std::string& error() { return error_; }

 private:
  bool fail(std::string_view message) {
    error_ = message;
    return false;
  }

  bool fail_at(const char* at, std::string_view what) {
    error_ = "位置 ";
    error_ += std::to_string(at - begin_);
    error_ += "：";
    error_ += what;
    return false;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `depth` counts the containers around this value; the bound keeps the recursion shallow.
  bool value(JsonValue& out, std::size_t depth) {
    skip_ws();
    if (p_ == end_) return fail("JSON 意外结束");
    switch (*p_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        ++p_;
        std::string_view s;
        if (!string(s)) return false;
        out = JsonValue(s);
        return true;
      }
      case 't':
        return literal("true", JsonValue(true), out);
      case 'f':
        return literal("false", JsonValue(false), out);
      case 'n':
        return literal("null", JsonValue(), out);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return number(out);
      default:
        return fail_at(p_, std::string("非法字符 '") + std::string(character_at(p_)) + "'");
    }
  }

  // The character starting at p for an error message; a byte that starts no valid UTF-8
  // sequence shows as U+FFFD so that the message itself stays valid UTF-8.
  std::string_view character_at(const char* p) const {
    std::size_t n = well_formed_length(p, end_);
    return n ? std::string_view(p, n) : kReplacementUtf8;
  }

  bool enter(std::size_t depth) {
    if (depth + 1 > kJsonMaxDepth) {
      return fail_at(p_, "嵌套层数超过 " + std::to_string(kJsonMaxDepth));
    }
    ++p_;
    return true;
  }

  // A container's children go on the shared stacks while it is read, which may move the
  // stacks: such a value is read aside, every other one straight into its slot.
  bool opens_container() const { return p_ != end_ && (*p_ == '[' || *p_ == '{'); }

  // Elements and members are gathered on stacks shared by all levels and moved into a list of
  // the exact size when the container closes, carved from the parse's blocks unless large:
  // no allocation of its own per container, none per doubling, and nothing copied.
  bool array(JsonValue& out, std::size_t depth) {
    if (!enter(depth)) return false;
    std::size_t base = values_.size();
    skip_ws();
    if (p_ == end_ || *p_ != ']') {
      for (;;) {
        skip_ws();
        if (opens_container()) {
          JsonValue item;
          if (!value(item, depth + 1)) return false;
          values_.push_back(std::move(item));
        } else if (!value(values_.emplace_back(), depth + 1)) {
          return false;
        }
        skip_ws();
        if (p_ != end_ && *p_ == ',') {
          ++p_;
          continue;
        }
        if (p_ != end_ && *p_ == ']') break;
        return fail_at(p_, "数组缺少 ',' 或 ']'");
      }
    }
    ++p_;
    JsonArray items(json_detail::Carved{}, values_.data() + base, values_.size() - base);
    values_.resize(base);
    out = JsonValue(std::move(items));
    return true;
  }

  bool object(JsonValue& out, std::size_t depth) {
    if (!enter(depth)) return false;
    std::size_t base = members_.size();
    skip_ws();
    if (p_ == end_ || *p_ != '}') {
      for (;;) {
        skip_ws();
        if (p_ == end_ || *p_ != '"') return fail_at(p_, "期望 '\"'");
        const char* key_at = p_++;
        const std::size_t at = members_.size();
        std::string_view key;
        if (!string(key)) return false;
        members_.emplace_back().key = JsonKey(key);
        if (options_.reject_duplicate_keys) key_offsets_.push_back(key_at);
        skip_ws();
        if (p_ == end_ || *p_ != ':') return fail_at(p_, "期望 ':'");
        ++p_;
        skip_ws();
        if (opens_container()) {
          JsonValue v;
          if (!value(v, depth + 1)) return false;
          members_[at].value = std::move(v);
        } else if (!value(members_[at].value, depth + 1)) {
          return false;
        }
        skip_ws();
        if (p_ != end_ && *p_ == ',') {
          ++p_;
          continue;
        }
        if (p_ != end_ && *p_ == '}') break;
        return fail_at(p_, "对象缺少 ',' 或 '}'");
      }
    }
    ++p_;
    if (options_.reject_duplicate_keys) {
      note_duplicate(base);
      key_offsets_.resize(base);
    }
    JsonObject members(json_detail::Carved{}, members_.data() + base, members_.size() - base);
    members_.resize(base);
    out = JsonValue(std::move(members));
    return true;
  }

  // Remembers the earliest repeated key of the object whose members start at `base`, if it
  // comes before the one already found. Objects close inner first, so the whole text is
  // read before the earliest repeat in it is known; sorting keeps large objects fast.
  void note_duplicate(std::size_t base) {
    order_.clear();
    for (std::size_t i = base; i < members_.size(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return members_[a].key < members_[b].key; });
    for (std::size_t i = 1; i < order_.size(); ++i) {
      const std::size_t second = order_[i];
      if (members_[order_[i - 1]].key != members_[second].key) continue;
      if (!duplicate_at_ || key_offsets_[second] < duplicate_at_) {
        duplicate_at_ = key_offsets_[second];
        duplicate_key_ = members_[second].key.view();
      }
      while (i + 1 < order_.size() && members_[order_[i + 1]].key == members_[second].key) ++i;
    }
  }

  bool literal(std::string_view word, JsonValue v, JsonValue& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return fail_at(p_, "非法字面量");
    }
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  bool number(JsonValue& out) {
    const char* start = p_;
    const char* q = p_;
    bool negative = *q == '-';
    if (negative) ++q;
    const char* int_begin = q;
    while (q != end_ && is_digit(*q)) ++q;
    std::size_t int_digits = static_cast<std::size_t>(q - int_begin);
    const char* frac_begin = q;
    std::size_t frac_digits = 0;
    bool has_frac = q != end_ && *q == '.';
    if (has_frac) {
      frac_begin = ++q;
      while (q != end_ && is_digit(*q)) ++q;
      frac_digits = static_cast<std::size_t>(q - frac_begin);
    }
    bool has_exp = q != end_ && (*q == 'e' || *q == 'E');
    const char* exp_sign = q;
    std::size_t exp_digits = 0;
    if (has_exp) {
      ++q;
      exp_sign = q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      const char* exp_begin = q;
      while (q != end_ && is_digit(*q)) ++q;
      exp_digits = static_cast<std::size_t>(q - exp_begin);
    }
    if (int_digits + frac_digits == 0 || (has_exp && exp_digits == 0)) return fail_at(start, "非法数字");
    if (options_.standard &&
        (int_digits == 0 || (int_digits > 1 && *int_begin == '0') || (has_frac && frac_digits == 0)))
      return fail_at(start, "非法数字");
    p_ = q;

    double x;
    if (exact_fast(int_begin, int_digits, frac_begin, frac_digits, has_exp ? exp_sign : nullptr, q, x)) {
      out = JsonValue(negative ? -x : x);
      return true;
    }
    x = 0;
    auto [ptr, ec] = std::from_chars(start, q, x);
    if (ec == std::errc::result_out_of_range) {
      x = overflows(int_begin, int_digits, frac_begin, frac_digits, has_exp ? exp_sign : nullptr, q)
              ? HUGE_VAL
              : 0.0;
      if (negative) x = -x;
    } else if (ec != std::errc() || ptr != q) {
      return fail_at(start, "非法数字");
    }
    out = JsonValue(x);
    return true;
  }

  // The magnitude of most numbers without the general converter, where one rounding step gives
  // the exact result: at most 19 digits make an integer that converts with one rounding, and
  // one with at most 2^53 is exact, as is 10^k up to 10^22, so their product or quotient is
  // rounded once (the classic fast path). False leaves the number to the general converter.
  static bool exact_fast(const char* int_begin, std::size_t int_digits, const char* frac_begin,
                         std::size_t frac_digits, const char* exp_sign, const char* exp_end, double& x) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
    if (int_digits + frac_digits > 19) return false;
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < int_digits; ++i) m = m * 10 + static_cast<std::uint64_t>(int_begin[i] - '0');
    for (std::size_t i = 0; i < frac_digits; ++i) m = m * 10 + static_cast<std::uint64_t>(frac_begin[i] - '0');
    long exp10 = -static_cast<long>(frac_digits);
    if (exp_sign) {
      const char* e = exp_sign;
      const bool neg = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      if (exp_end - e > 3) return false;
      long v = 0;
      for (; e != exp_end; ++e) v = v * 10 + (*e - '0');
      exp10 += neg ? -v : v;
    }
    if (exp10 == 0) {
      x = static_cast<double>(m);
      return true;
    }
    if (m > kExactLimit || exp10 < -22 || exp10 > 22) return false;
    x = exp10 < 0 ? static_cast<double>(m) / kPow10[-exp10] : static_cast<double>(m) * kPow10[exp10];
    return true;
  }

  // For a number out of the double range: whether it is too large (else too small). The
  // decimal exponent of its first significant digit is positive exactly when too large.
  static bool overflows(const char* int_begin, std::size_t int_digits, const char* frac_begin,
                        std::size_t frac_digits, const char* exp_sign, const char* exp_end) {
    constexpr long long kCap = 1'000'000'000'000'000LL;  // far beyond any double, far from overflow
    long long exp = 0;
    if (exp_sign) {
      const char* e = exp_sign;
      bool neg = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      for (; e != exp_end; ++e) exp = std::min(kCap, exp * 10 + (*e - '0'));
      if (neg) exp = -exp;
    }
    long long lead;
    std::size_t i = 0;
    while (i < int_digits && int_begin[i] == '0') ++i;
    if (i < int_digits) {
      lead = static_cast<long long>(int_digits - i - 1);
    } else {
      std::size_t j = 0;
      while (j < frac_digits && frac_begin[j] == '0') ++j;
      if (j == frac_digits) return false;
      lead = -static_cast<long long>(j + 1);
    }
    return lead + exp > 0;
  }

  // Reads the string body after the opening quote. Plain bytes are only scanned and `out` is
  // their span in the text; a string with escapes is decoded in `scratch_`, and `out` is valid
  // until the next string is read.
  bool string(std::string_view& out) {
    const char* const first = p_;
    const char* run = p_;
    char* w = nullptr;  // where decoding goes on in scratch_, once an escape was met
    for (;;) {
      p_ = string_stop<true>(p_, end_);
      if (p_ == end_) return fail("字符串意外结束");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!w) {
          out = std::string_view(first, static_cast<std::size_t>(p_ - first));
        } else {
          w = scratch_room(w, static_cast<std::size_t>(p_ - run));
          std::memcpy(w, run, static_cast<std::size_t>(p_ - run));
          w += p_ - run;
          out = std::string_view(scratch_.data(), static_cast<std::size_t>(w - scratch_.data()));
        }
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!w) w = scratch_.data();
        // The run, and the at most four bytes an escape stands for.
        w = scratch_room(w, static_cast<std::size_t>(p_ - run) + 4);
        std::memcpy(w, run, static_cast<std::size_t>(p_ - run));
        w += p_ - run;
        if (!escape(w)) return false;
        run = p_;
        continue;
      }
      if (c < 0x80) {
        if (c < 0x20 && options_.standard) return fail_at(p_, control_character(c));
        ++p_;
        continue;
      }
      std::size_t n = utf8_run(p_, end_);
      if (n == 0) n = well_formed_length(p_, end_);
      if (n == 0) return fail("JSON 不是合法 UTF-8");
      p_ += n;
    }
  }

  // `w` points into scratch_; returns it, moved along if scratch_ had to grow for n more bytes.
  char* scratch_room(char* w, std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(w - scratch_.data());
    if (scratch_.size() - used < n) scratch_.resize(std::max(2 * scratch_.size(), used + n));
    return scratch_.data() + used;
  }

  // Bytes of the well-formed multi-byte sequences from p on (Latin, Greek, Chinese text, emoji:
  // whole runs of them are checked here rather than one decoder call per character), 0 when p
  // starts none; every fault is left to the general decoder, whose verdict is the same.
  static std::size_t utf8_run(const char* p, const char* end) {
    const char* q = p;
    for (;;) {
      const auto b = [&](std::size_t i) { return static_cast<unsigned char>(q[i]); };
      const std::ptrdiff_t left = end - q;
      if (left >= 3 && b(0) >= 0xE0 && b(0) <= 0xEF) {
        // E0 needs A0-BF next (no overlong form), ED needs 80-9F (no surrogate).
        const unsigned char low = b(0) == 0xE0 ? 0xA0 : 0x80, high = b(0) == 0xED ? 0x9F : 0xBF;
        if (b(1) < low || b(1) > high || (b(2) & 0xC0) != 0x80) break;
        q += 3;
      } else if (left >= 2 && b(0) >= 0xC2 && b(0) <= 0xDF && (b(1) & 0xC0) == 0x80) {
        q += 2;
      } else if (left >= 4 && b(0) >= 0xF0 && b(0) <= 0xF4) {
        // F0 needs 90-BF next (no overlong form), F4 needs 80-8F (nothing past U+10FFFF).
        const unsigned char low = b(0) == 0xF0 ? 0x90 : 0x80, high = b(0) == 0xF4 ? 0x8F : 0xBF;
        if (b(1) < low || b(1) > high || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) break;
        q += 4;
      } else {
        break;
      }
    }
    return static_cast<std::size_t>(q - p);
  }

  static std::string control_character(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string what = "字符串含未转义的控制字符 U+00";
    what += kHex[c >> 4];
    what += kHex[c & 0xF];
    return what;
  }

  // Decodes the escape at p_ to at most four bytes at w.
  bool escape(char*& w) {
    ++p_;
    if (p_ == end_) return fail("转义意外结束");
    char letter = *p_++;
    switch (letter) {
      case '"': *w++ = '"'; return true;
      case '\\': *w++ = '\\'; return true;
      case '/': *w++ = '/'; return true;
      case 'b': *w++ = '\b'; return true;
      case 'f': *w++ = '\f'; return true;
      case 'n': *w++ = '\n'; return true;
      case 'r': *w++ = '\r'; return true;
      case 't': *w++ = '\t'; return true;
      case 'u': return unicode_escape(w);
      default: return fail_at(p_, "非法转义");
    }
  }

  bool unicode_escape(char*& w) {
    if (end_ - p_ < 4) return fail("\\u 转义不完整");
    long unit = hex4(p_);
    if (unit < 0) return fail("\\u 转义非法");
    p_ += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Only a low surrogate escape right after completes the pair; anything else is read on its own.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        long low = hex4(p_ + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          p_ += 6;
          w = utf8_put(w, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                              (static_cast<std::uint32_t>(low) - 0xDC00));
          return true;
        }
      }
    }
    // A lone surrogate of either kind comes out as U+FFFD.
    w = utf8_put(w, static_cast<char32_t>(unit));
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  JsonParseOptions options_;
  std::string error_;
  std::vector<JsonValue> values_;
  std::vector<JsonMember> members_;
  // Only with reject_duplicate_keys: where each gathered member's key starts, beside members_
  // (pushed with the member's slot, before its value adds inner members).
  std::vector<const char*> key_offsets_;
  std::vector<std::size_t> order_;
  std::string scratch_;  // room for the decoded text of a string with escapes
  const char* duplicate_at_ = nullptr;
  std::string duplicate_key_;
};

struct Open {
  const JsonValue* container;
  std::size_t next;   // index of the next child to write
  std::size_t first;  // sorted objects: where their member pointers start in `sorted`
  std::size_t at;     // where its text starts in the string
};

std::size_t container_size(const JsonValue& v) {
  return v.is_array() ? v.as_array().size() : v.as_object().size();
}

// The writer's view of its sink's string: the string is kept sized past the text written so
// far, so a token costs one room() test and plain stores, where appends would test and update
// the size per piece. finish() cuts the string back to the text.
class Out {
 public:
  explicit Out(std::string& s) : s_(s) { open(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Where at least n bytes may be stored; commit() then says how far they went.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - p_) < n) grow(n);
    return p_;
  }
  void commit(char* to) { p_ = to; }
  void put(std::string_view bytes) {
    char* p = room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    p_ = p + bytes.size();
  }
  std::size_t size() const { return static_cast<std::size_t>(p_ - s_.data()); }
  void finish() { s_.resize(size()); }
  // After the sink took the text: carry on at the end of what it left.
  void open() {
    start_ = s_.size();
    p_ = s_.data() + start_;
    lim_ = p_;
  }
  // The writer's open containers, from which grow() judges how much of the text is still to
  // come; only for a string that is to receive the whole text.
  void follow(const std::vector<Open>* open) { open_ = open; }

 private:
  // A container's children written so far stand for the rest once one at least is done and
  // they fill this much; below that, room is doubled.
  static constexpr std::size_t kLeastSample = 1 << 20;
  // A first part unlike the rest may still mislead: room taken ahead stays within this many
  // times what was written.
  static constexpr std::size_t kMostAhead = 4;
  // The string is sized ahead (and so zero-filled) this much at most at a time, so that the
  // zeros are still in the cache when the text overwrites them.
  static constexpr std::size_t kSizeStep = 64 * 1024;

  // Moves the string to a larger block when its capacity is used up, then sizes it ahead by
  // what this writer wrote so far, never less than asked and never more than kSizeStep: a
  // string that already holds much is not zero-filled past its end for a short text
  // appended to it.
  void grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t written = used - start_;
    if (n > s_.capacity() - used) {
      // Double what was written, or make room for the text still to come as projected from
      // what was written: a large value then moves to a new block about once, without a walk
      // over it beforehand to measure it.
      const auto projected = static_cast<std::size_t>(
          std::min(to_come() * 1.25, static_cast<double>(kMostAhead) * static_cast<double>(written)));
      const std::size_t more = std::max({n, written, std::size_t{64}, projected});
      s_.resize(used);  // only the text is copied
      s_.reserve(used + more);
    }
    s_.resize(std::min(s_.capacity(), used + std::max(n, std::min(std::max(written, std::size_t{64}), kSizeStep))));
    p_ = s_.data() + used;
    lim_ = s_.data() + s_.size();
  }

  // The text still to come, projected level by level: a container's remaining children take
  // as much each as those written so far (the one being written counted by its own share).
  double to_come() const {
    if (!open_) return 0;
    double rest = 0, inner_share = 0;
    const std::size_t used = size();
    for (auto o = open_->rbegin(); o != open_->rend(); ++o) {
      const double done = static_cast<double>(o->next ? o->next - 1 : 0) + inner_share;
      const double children = static_cast<double>(container_size(*o->container));
      if (done >= 1 && used - o->at >= kLeastSample) rest += static_cast<double>(used - o->at) * (children - done) / done;
      inner_share = done / children;
    }
    return rest;
  }

  std::string& s_;
  std::size_t start_;
  char* p_;
  char* lim_;
  const std::vector<Open>* open_ = nullptr;
};

// The longest number text: 5e-324 is "0." then 323 zeros and "5"; the largest doubles have 309
// digits.
constexpr std::size_t kMaxNumberText = 352;

// Lays out digits d1..dn with x == 0.d1d2...dn * 10^point positionally, never with an exponent.
char* place_point(char* out, const char* digits, std::size_t n, long point) {
  const auto copy = [&](const char* from, std::size_t count) {
    std::memcpy(out, from, count);
    out += count;
  };
  const auto zeros = [&](std::size_t count) {
    std::memset(out, '0', count);
    out += count;
  };
  if (point <= 0) {
    copy("0.", 2);
    zeros(static_cast<std::size_t>(-point));
    copy(digits, n);
  } else if (static_cast<std::size_t>(point) < n) {
    copy(digits, static_cast<std::size_t>(point));
    *out++ = '.';
    copy(digits + point, n - static_cast<std::size_t>(point));
  } else {
    copy(digits, n);
    zeros(static_cast<std::size_t>(point) - n);
  }
  return out;
}

// The digits of a number's text and where its point goes: x == 0.d1d2...dn * 10^point.
struct Digits {
  char d[24];
  std::size_t n;
  long point;
};

// The digits of the shortest text that reads back as |x|.
Digits shortest_digits(double x) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = sci.find('e');
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  Digits digits;
  digits.n = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.d[digits.n++] = c;
  }
  digits.point = exp10 + 1;
  return digits;
}

// Powers of ten up to 10^22, the largest a double holds exactly.
constexpr std::array<double, 23> kPowersOfTen = [] {
  std::array<double, 23> p{};
  double v = 1;
  for (double& q : p) {
    q = v;
    v *= 10;
  }
  return p;
}();

// Most fractions in documents are short decimals, such as 12.5 or 0.125, and for those the
// general converter is the larger part of writing a number. A reader makes of the text of
// m * 10^-k (m below 2^53, k at most 22) the division m / 10^k rounded as the processor rounds
// it; when that gives |x| for the smallest k and m has at most fifteen digits, m's digits are
// the shortest form: two decimals of at most fifteen digits lie further apart than the reals
// that read back as x, so no other one reads back as x, and a shorter one would have been
// found at a smaller k. False for other numbers. x is not integral.
bool short_decimal_digits(double x, Digits& digits) {
  const double a = std::fabs(x);
  // Outside this range a short decimal takes too many steps or digits to find: the general
  // converter is quicker there.
  if (!(a >= 1e-7 && a < 1e14)) return false;
  for (std::size_t k = 1; k < kPowersOfTen.size(); ++k) {
    const double scaled = a * kPowersOfTen[k];
    if (scaled >= 1e15) return false;
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kPowersOfTen[k] != a) continue;
    digits.n = static_cast<std::size_t>(std::to_chars(digits.d, digits.d + sizeof digits.d, m).ptr - digits.d);
    digits.point = static_cast<long>(digits.n) - static_cast<long>(k);
    return true;
  }
  return false;
}

// The number's text at out, which has kMaxNumberText bytes of room; returns its end.
char* number_text(char* out, double x) {
  if (std::isnan(x) || std::isinf(x)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (x == 0) {
    *out = '0';
    return out + 1;
  }
  // Integral values below 2^63 go through the integer converter; larger ones below 1e21
  // through the fixed-notation converter, whose shortest form of an integer is exact.
  if (x > -9.2e18 && x < 9.2e18) {
    auto i = static_cast<std::int64_t>(x);
    if (static_cast<double>(i) == x) return std::to_chars(out, out + kMaxNumberText, i).ptr;
  } else if (std::fabs(x) < 1e21 && std::trunc(x) == x) {
    return std::to_chars(out, out + kMaxNumberText, x, std::chars_format::fixed).ptr;
  }
  Digits digits;
  if (!short_decimal_digits(x, digits)) digits = shortest_digits(x);
  if (x < 0) *out++ = '-';
  return place_point(out, digits.d, digits.n, digits.point);
}

void put_number(Out& out, double x) { out.commit(number_text(out.room(kMaxNumberText), x)); }

// The escape of each byte that has one (a quote, a backslash, a byte below 0x20), padded to
// six bytes so that it is stored in one go; every other byte is written as it is.
struct Escape {
  char text[6];
  std::uint8_t size;
};
constexpr auto kEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, '\\' + 1> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  const auto two = [&](unsigned char c, char letter) { t[c] = {{'\\', letter}, 2}; };
  two('"', '"');
  two('\\', '\\');
  two('\b', 'b');
  two('\f', 'f');
  two('\n', 'n');
  two('\r', 'r');
  two('\t', 't');
  return t;
}();

// Stores the escape of c at p, which has room for six bytes; returns its end.
char* put_escape(char* p, unsigned char c) {
  const Escape& e = kEscapes[c];
  std::memcpy(p, e.text, sizeof e.text);
  return p + e.size;
}

// Plain bytes are stored sixteen at a time, before the scan says how many of them count: the
// room asked for is this much more than the text needs.
constexpr std::size_t kStoreAhead = 16;

// Stores the `left` (below 16) bytes before end at p, with eight bytes of room past them,
// in word stores; the eight bytes before end are part of the string.
void put_tail(char* p, const char* end, std::size_t left) {
  if (left > 8) {
    std::memcpy(p, end - left, 8);
    std::memcpy(p + left - 8, end - 8, 8);
    return;
  }
  std::uint64_t w = load8(end - 8);
  const unsigned shift = 8 * static_cast<unsigned>(8 - left);
  w = kLittleEndian ? w >> shift : w << shift;  // the last `left` bytes first
  std::memcpy(p, &w, 8);
}

// A string shorter than sixteen bytes. When `window`, the sixteen bytes at its start may be
// read (a string a value holds in its own bytes), and one without escapes is stored whole.
void put_short_string(Out& out, std::string_view s, bool window) {
  const std::size_t n = s.size();
  char* p = out.room(6 * n + 2 + kStoreAhead);
  *p++ = '"';
  if (window && (stop_mask<false>(s.data()) & ((1u << n) - 1)) == 0) {
    std::memcpy(p, s.data(), 16);
    p += n;
  } else {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (stops_scan<false>(c)) {
        p = put_escape(p, c);
      } else {
        *p++ = ch;
      }
    }
  }
  *p++ = '"';
  out.commit(p);
}

void put_string(Out& out, std::string_view s, bool window = false) {
  if (s.size() < 16) return put_short_string(out, s, window);
  const char* in = s.data();
  const char* const end = in + s.size();
  // Room for the rest of the text unescaped and the closing quote; each escape asks again.
  char* p = out.room(s.size() + 2 + kStoreAhead);
  *p++ = '"';
  for (;;) {
    const auto left = static_cast<std::size_t>(end - in);
    unsigned stops;
    if (left >= 16) {
      std::memcpy(p, in, 16);
      stops = stop_mask<false>(in);
      if (!stops) {
        in += 16;
        p += 16;
        continue;
      }
    } else {
      if (left == 0) break;
      // The last sixteen bytes of the string, of which the first 16 - left are done.
      put_tail(p, end, left);
      stops = stop_mask<false>(end - 16) >> (16 - left);
      if (!stops) {
        p += left;
        break;
      }
    }
    const auto clean = static_cast<std::size_t>(std::countr_zero(stops));
    in += clean;
    out.commit(p + clean);
    p = out.room(left - clean + 6 + kStoreAhead);
    p = put_escape(p, static_cast<unsigned char>(*in++));
  }
  *p++ = '"';
  out.commit(p);
}

// A string value's text or a member's name: one of up to fifteen bytes is held in the sixteen
// bytes of its value, all of which may be read.
void put_held_string(Out& out, const void* holder, std::string_view s) {
  put_string(out, s, s.data() == static_cast<const char*>(holder));
}

// Sorts an object's member pointers by key bytes, keeping equal keys in order. Most objects
// are small and often already sorted, so those cases avoid std::stable_sort's buffer.
void sort_members(const JsonMember** first, const JsonMember** last) {
  auto less = [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; };
  if (std::is_sorted(first, last, less)) return;
  if (last - first <= 16) {
    for (const JsonMember** i = first + 1; i < last; ++i) {
      const JsonMember* m = *i;
      const JsonMember** j = i;
      for (; j > first && less(m, *(j - 1)); --j) *j = *(j - 1);
      *j = m;
    }
    return;
  }
  std::stable_sort(first, last, less);
}

// Two spaces per level, newline first.
void put_indent(Out& out, std::size_t depth) {
  char* p = out.room(1 + 2 * depth);
  *p = '\n';
  std::memset(p + 1, ' ', 2 * depth);
  out.commit(p + 1 + 2 * depth);
}

// One body for every format; the format is a template argument so that the compact form,
// which carries the bulk of the agent's output, pays for no layout tests per value.
template <JsonKeyOrder kOrder, JsonLayout kLayout>
void write_value(JsonSink& sink, const JsonValue& root) {
  constexpr bool kSorted = kOrder == JsonKeyOrder::sorted;
  constexpr bool kPretty = kLayout == JsonLayout::pretty;
  Out out(sink.text());
  const std::size_t piece = sink.piece_size();
  std::vector<Open> stack;
  std::vector<const JsonMember*> sorted;  // the sorted members of every open object, end to end
  if (piece == static_cast<std::size_t>(-1)) out.follow(&stack);
  // Writes a scalar or an empty container whole and returns false; else writes the opening
  // bracket, puts the container on the stack (which may move its elements) and returns true.
  auto open = [&](const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::Null: out.put("null"); return false;
      case JsonValue::Kind::Bool: out.put(v.as_bool() ? "true" : "false"); return false;
      case JsonValue::Kind::Number: put_number(out, v.as_number()); return false;
      case JsonValue::Kind::String: put_held_string(out, &v, v.as_string()); return false;
      case JsonValue::Kind::Array:
      case JsonValue::Kind::Object:
        if (container_size(v) == 0) {
          out.put(v.is_array() ? "[]" : "{}");
          return false;
        }
        out.put(v.is_array() ? "[" : "{");
        break;
    }
    const std::size_t first = sorted.size();
    if (kSorted && v.is_object()) {
      for (const JsonMember& m : v.as_object()) sorted.push_back(&m);
      sort_members(sorted.data() + first, sorted.data() + sorted.size());
    }
    stack.push_back({&v, 0, first, out.size()});
    return true;
  };
  // What goes before the child at index i.
  auto separate = [&](std::size_t i) {
    if (i) out.put(",");
    if constexpr (kPretty) put_indent(out, stack.size());
  };
  auto hand_on = [&] {
    if (out.size() >= piece) {
      out.finish();
      sink.pass_on();
      out.open();
    }
  };
  open(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    const JsonValue& c = *top.container;
    // A container's children are written in one run up to a child that is opened: the
    // child's own children come first, then the run carries on. `top` is not used once the
    // stack grew.
    bool opened = false;
    if (c.is_array()) {
      const JsonArray& a = c.as_array();
      while (!opened && top.next < a.size()) {
        separate(top.next);
        opened = open(a[top.next++]);
        hand_on();
      }
    } else {
      const JsonObject& o = c.as_object();
      while (!opened && top.next < o.size()) {
        separate(top.next);
        const JsonMember& m = kSorted ? *sorted[top.first + top.next] : o[top.next];
        ++top.next;
        put_held_string(out, &m.key, m.key);
        out.put(kPretty ? ": " : ":");
        opened = open(m.value);
        hand_on();
      }
    }
    if (opened) continue;
    if constexpr (kPretty) put_indent(out, stack.size() - 1);
    out.put(c.is_array() ? "]" : "}");
    if constexpr (kSorted) sorted.resize(top.first);
    stack.pop_back();
  }
  out.finish();
  sink.pass_on();
}

}  // namespace

namespace {

// A parse carves its long strings and its containers' elements from shared blocks, which
// spares it a malloc and a free for each. A piece's value keeps its offset in the block; a
// block is freed with the last piece in it, and the count is atomic because the values of one
// document may end on different threads.
struct StringBlock {
  std::atomic<std::size_t> holders;
};
// The whole block, its count included: offsets fit sixteen bits.
constexpr std::size_t kBlockBytes = 64 * 1024;
// Longer pieces are allocated alone, so that a block is not mostly one string's.
constexpr std::size_t kLongestCarved = 2048;


class StringBlocks {
 public:
  StringBlocks() = default;
  StringBlocks(const StringBlocks&) = delete;
  StringBlocks& operator=(const StringBlocks&) = delete;
  ~StringBlocks() { drop(block_); }

  // Room for n bytes aligned to `align` and its offset in the block, or null when n is for an
  // allocation of its own.
  char* carve(std::size_t n, std::size_t align, std::uint16_t& offset) {
    if (n > kLongestCarved) return nullptr;
    char* at = next_ + (-reinterpret_cast<std::uintptr_t>(next_) & (align - 1));
    if (at > end_ || static_cast<std::size_t>(end_ - at) < n) {
      drop(block_);
      void* raw = ::operator new(kBlockBytes);
      block_ = new (raw) StringBlock{1};  // the parse's own hold
      at = static_cast<char*>(raw) + sizeof(StringBlock);
      end_ = static_cast<char*>(raw) + kBlockBytes;
    }
    block_->holders.fetch_add(1, std::memory_order_relaxed);
    next_ = at + n;
    offset = static_cast<std::uint16_t>(at - reinterpret_cast<char*>(block_));
    return at;
  }

  static void drop(StringBlock* b) {
    if (b && b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b->~StringBlock();
      ::operator delete(static_cast<void*>(b));
    }
  }

 private:
  StringBlock* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// The blocks of the parse running on this thread, if any: strings and containers built then
// are its values.
thread_local StringBlocks* t_parse_blocks = nullptr;

}  // namespace

void* json_detail::carve(std::size_t n, std::uint16_t& at) {
  return t_parse_blocks ? t_parse_blocks->carve(n, 8, at) : nullptr;
}

void json_detail::drop(const void* piece, std::uint16_t at) noexcept {
  StringBlocks::drop(reinterpret_cast<StringBlock*>(const_cast<char*>(static_cast<const char*>(piece) - at)));
}

void JsonValue::set_string(std::string_view s) {
  if (s.size() <= kTag) {
    std::memcpy(b_, s.data(), s.size());
    b_[kTag] = static_cast<char>(static_cast<unsigned char>(Kind::String) | kShort | s.size() << 4);
    return;
  }
  unsigned char tag = static_cast<unsigned char>(Kind::String);
  std::uint16_t at = 0;
  char* bytes = t_parse_blocks ? t_parse_blocks->carve(s.size(), 1, at) : nullptr;
  if (bytes) {
    tag |= kCarved;
  } else {
    if (s.size() > kSizeMask) throw std::length_error("JsonValue");
    bytes = static_cast<char*>(::operator new(s.size()));
  }
  std::memcpy(bytes, s.data(), s.size());
  set_pointer(bytes);
  const std::uint64_t w = s.size() | std::uint64_t{at} << 40 | std::uint64_t{tag} << 56;
  std::memcpy(b_ + 8, &w, sizeof w);
}

void JsonValue::release() {
  switch (kind()) {
    case Kind::String:
      if (tag() & kCarved) {
        json_detail::drop(pointer<char>(), static_cast<std::uint16_t>(word1() >> 40));
      } else {
        ::operator delete(pointer<char>());
      }
      break;
    case Kind::Array: std::destroy_at(&as_array()); break;
    case Kind::Object: std::destroy_at(&as_object()); break;
    default: break;
  }
  b_[kTag] = 0;
}

JsonValue::JsonValue(const JsonValue& other) {
  switch (other.kind()) {
    case Kind::String: set_string(other.as_string()); break;
    case Kind::Array: *this = JsonValue(other.as_array()); break;
    case Kind::Object: *this = JsonValue(other.as_object()); break;
    default: std::memcpy(b_, other.b_, sizeof b_);
  }
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.as_bool() == b.as_bool();
    case JsonValue::Kind::Number: return a.as_number() == b.as_number();
    case JsonValue::Kind::String: return a.as_string() == b.as_string();
    case JsonValue::Kind::Array: return a.as_array() == b.as_array();
    case JsonValue::Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

void JsonValue::push(JsonValue v) {
  if (is_array()) as_array().push_back(std::move(v));
}

std::ostream& operator<<(std::ostream& os, const JsonKey& key) { return os << key.view(); }

Result<JsonValue, std::string> json_parse(std::string_view text) { return json_parse(text, {}); }

Result<JsonValue, std::string> json_parse(std::string_view text, const JsonParseOptions& options) {
  StringBlocks blocks;
  StringBlocks* const outer = std::exchange(t_parse_blocks, &blocks);
  struct Restore {
    StringBlocks* outer;
    ~Restore() { t_parse_blocks = outer; }
  } restore{outer};
  Parser parser(text, options);
  JsonValue v;
  if (!parser.document(v)) return fail(std::move(parser.error()));
  return v;
}

void json_write_number(std::string& out, double x) {
  Out o(out);
  put_number(o, x);
  o.finish();
}

void json_write_string(std::string& out, std::string_view s) {
  Out o(out);
  put_string(o, s);
  o.finish();
}

void json_write(JsonSink& sink, const JsonValue& v, JsonFormat format) {
  using O = JsonKeyOrder;
  using L = JsonLayout;
  if (format.order == O::sorted) {
    if (format.layout == L::compact) return write_value<O::sorted, L::compact>(sink, v);
    return write_value<O::sorted, L::pretty>(sink, v);
  }
  if (format.layout == L::compact) return write_value<O::insertion, L::compact>(sink, v);
  write_value<O::insertion, L::pretty>(sink, v);
}

std::string json_to_string(const JsonValue& v, JsonFormat format) {
  std::string out;
  JsonStringSink sink(out);
  json_write(sink, v, format);
  return out;
}

std::string json_to_string_pretty(const JsonValue& v) { return json_to_string(v, kJsonPretty); }

const JsonValue* json_get(const JsonValue& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (const JsonMember& m : v.as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

JsonValue* json_get(JsonValue& v, std::string_view key) {
  return const_cast<JsonValue*>(json_get(static_cast<const JsonValue&>(v), key));
}

void json_set(JsonValue& obj, std::string_view key, JsonValue value) {
  if (!obj.is_object()) return;
  if (JsonValue* existing = json_get(obj, key)) {
    *existing = std::move(value);
    return;
  }
  obj.as_object().push_back(JsonMember{JsonKey(key), std::move(value)});
}

std::optional<std::string> json_as_str(const JsonValue* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

std::string json_text(const JsonValue* v) { return v && v->is_string() ? std::string(v->as_string()) : std::string(); }

std::string json_text(const JsonValue& holder, std::string_view key) { return json_text(json_get(holder, key)); }

std::string json_trimmed_text(const JsonValue* v) {
  return v && v->is_string() ? std::string(trim(v->as_string())) : std::string();
}

std::string json_trimmed_text(const JsonValue& holder, std::string_view key) {
  return json_trimmed_text(json_get(holder, key));
}

std::string json_text_or(const JsonValue& holder, std::string_view key, std::string_view fallback) {
  std::string s = json_text(holder, key);
  return s.empty() ? std::string(fallback) : s;
}

}  // namespace la
