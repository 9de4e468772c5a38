/*
 * Finds the encoding that a text's bytes declare and turns them into UTF-8 with ICU. There are two
 * ways to a TextEncoding: byte_order_mark reads it off the first bytes, and encoding_for_label
 * looks up a name such as the one meta_charset_label finds in a page. convert_to_utf8 then takes
 * that TextEncoding. mostly_undecodable stands apart and judges bytes read as UTF-8. The functions
 * share constant tables but no changing state.
 */
#include "extract/text_encoding.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/utf8.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::string_view kUtf8 = "";
constexpr std::string_view kUtf16Le = "UTF-16LE";
constexpr std::string_view kUtf16Be = "UTF-16BE";
constexpr std::string_view kGb18030 = "GB18030";
constexpr std::string_view kBig5 = "Big5-HKSCS";

// Labels must be in lower case here, since the lookup lowers its input and compares exactly.
struct LabelRow {
  std::string_view label;
  std::string_view converter;
};

// The labels browsers know for these encodings (the WHATWG Encoding Standard's table).
constexpr std::array<LabelRow, 26> kLabels{{
    {"utf-8", kUtf8},          {"utf8", kUtf8},          {"unicode-1-1-utf-8", kUtf8},
    {"utf-16le", kUtf16Le},    {"utf-16", kUtf16Le},     {"unicode", kUtf16Le},
    {"ucs-2", kUtf16Le},       {"csunicode", kUtf16Le},  {"iso-10646-ucs-2", kUtf16Le},
    {"unicodefeff", kUtf16Le}, {"utf-16be", kUtf16Be},   {"unicodefffe", kUtf16Be},
    {"gbk", kGb18030},         {"gb2312", kGb18030},     {"gb_2312", kGb18030},
    {"gb_2312-80", kGb18030},  {"chinese", kGb18030},    {"csgb2312", kGb18030},
    {"csiso58gb231280", kGb18030}, {"iso-ir-58", kGb18030}, {"x-gbk", kGb18030},
    {"gb18030", kGb18030},     {"big5", kBig5},          {"big5-hkscs", kBig5},
    {"cn-big5", kBig5},        {"x-x-big5", kBig5},
}};

// A <meta> is read within this many bytes of the page's start, as browsers read it.
constexpr std::size_t kMetaPrescanBytes = 1024;

// Lets the early error returns of convert_to_utf8 close whichever converters are already open.
struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

bool is_label_end(char c) { return c == '"' || c == '\'' || c == ';' || c == '>' || c == '/' || c <= ' '; }

// The value after "charset" and "=" somewhere in a tag's lower-cased text.
std::string charset_in_tag(std::string_view tag) {
  for (std::size_t at = tag.find("charset"); at != std::string_view::npos; at = tag.find("charset", at + 1)) {
    std::size_t i = at + 7;
    while (i < tag.size() && tag[i] <= ' ') ++i;
    // The word without "=" is no declaration, so the search goes on to its next occurrence.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] <= ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < tag.size() && !is_label_end(tag[end])) ++end;
    // From charset="gbk" this cuts gbk: the opening quote was skipped and the closing one ends the
    // label. An empty value falls through to the next occurrence.
    if (end > i) return std::string(tag.substr(i, end - i));
  }
  return {};
}

}  // namespace

// Surrounding blanks and case don't matter: "GB2312" is lowered to gb2312 and gives GB18030, a
// superset of it. An unknown label gives nullopt, not a default.
std::optional<TextEncoding> encoding_for_label(std::string_view label) {
  const std::string lower = ascii_lower(trim(label));
  for (const LabelRow& row : kLabels)
    if (row.label == lower) return TextEncoding{row.converter};
  return std::nullopt;
}

// The number is the mark's length in bytes; the mark itself is left in place.
std::optional<ByteOrderMark> byte_order_mark(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{{kUtf8}, 3};
  if (b.starts_with("\xFF\xFE")) return ByteOrderMark{{kUtf16Le}, 2};
  if (b.starts_with("\xFE\xFF")) return ByteOrderMark{{kUtf16Be}, 2};
  return std::nullopt;
}

std::string meta_charset_label(std::string_view page) {
  const std::string head = ascii_lower(page.substr(0, kMetaPrescanBytes));
  for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 1)) {
    const std::size_t gt = head.find('>', at);
    // A tag with no ">" within the prescan runs to the end of the head, and a tag without a label
    // lets the next <meta be tried.
    const std::string label = charset_in_tag(std::string_view(head).substr(at, gt == std::string::npos ? gt : gt - at));
    if (!label.empty()) return label;
  }
  return {};
}

AgentResult<std::string> convert_to_utf8(std::string_view bytes, TextEncoding encoding) {
  // An empty converter name means a plain copy, with no check that the bytes are well formed.
  if (encoding.converter.empty()) return std::string(bytes);
  const auto conversion_error = [&](UErrorCode status) {
    return error_coded(ErrorCode::UnsupportedFormat,
                       "无法转换文本编码 " + std::string(encoding.converter) + "：" + u_errorName(status));
  };
  UErrorCode status = U_ZERO_ERROR;
  Converter from(ucnv_open(std::string(encoding.converter).c_str(), &status));
  if (U_FAILURE(status)) return fail(conversion_error(status));
  Converter to(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return fail(conversion_error(status));
  // Two bytes of UTF-16 or GBK become at most three of UTF-8; grown on overflow, for the single
  // ill-formed bytes that each become a three-byte U+FFFD.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* source = bytes.data();
  char* target = out.data();
  // Source, target and pivot pointers keep their places between rounds, so a retry resumes where
  // the output filled up. Only the first round resets the converters; status must be cleared
  // because ICU does nothing when handed a failure.
  for (bool first = true;; first = false) {
    status = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), first, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // Resizing may move the buffer, so the position is kept as an offset.
    const std::size_t written = static_cast<std::size_t>(target - out.data());
    out.resize(out.size() * 2);
    target = out.data() + written;
  }
  if (U_FAILURE(status)) return fail(conversion_error(status));
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

bool mostly_undecodable(std::string_view bytes) {
  std::uint64_t chars = 0, bad = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    // Eight ASCII bytes, none of them a control character: the common case, counted at once.
    if (std::uint64_t w; i + 8 <= bytes.size() && (std::memcpy(&w, p + i, 8), true)) {
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      // Subtracting 0x20 from each byte sets the high bit of one below it. A tab or line feed
      // therefore also leaves this path, for one character, and is judged below.
      if ((w & kHigh) == 0 && ((w - 0x2020202020202020ULL) & ~w & kHigh) == 0) {
        chars += 8;
        i += 8;
        continue;
      }
    }
    const Utf8Char c = utf8_decode_at(bytes, i);
    ++chars;
    if (!c.well_formed || c.cp == kReplacementChar) ++bad;
    else if ((c.cp < 0x20 && c.cp != '\t' && c.cp != '\n' && c.cp != '\v' && c.cp != '\f' && c.cp != '\r') || c.cp == 0x7F)
      ++bad;
    i += c.length;
  }
  // Bad characters must exceed a quarter: 1 in 4 passes, 2 in 7 does not. Empty input gives false.
  return bad * 4 > chars;
}

}  // namespace la
