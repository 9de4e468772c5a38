#include "base/util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include "base/hash.h"

namespace la {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_cjk_basic(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// The byte length of the white-space character that ends the text, 0 when it ends otherwise.
// Read backwards, which is sound for these characters alone: each begins with an ASCII or a
// lead byte, which the decoder never takes into the character before, and is well-formed, so
// a forward decoding ends with the same character at the same place.
size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return is_white_space(last) ? 1 : 0;
  for (size_t n = 2; n <= 3 && n <= text.size(); ++n) {
    const Utf8Char c = utf8_decode_at(text, text.size() - n);
    if (c.length == n && c.well_formed) return is_white_space(c.cp) ? n : 0;
  }
  return 0;
}

}  // namespace

// ---- Characters -------------------------------------------------------------------------

std::string take_chars(std::string_view text, size_t n) {
  std::string out;
  for (size_t i = 0; i < text.size() && n > 0; --n) {
    const Utf8Char c = utf8_decode_at(text, i);
    utf8_append(out, c.cp);
    i += c.length;
  }
  return out;
}

std::string join_strings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  switch (c) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i)
    if (ascii_lower_char(text[i]) != lower_prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_decode_at(text, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.length;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t n = trailing_space_length(text.substr(begin, end - begin));
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// ---- Memory -----------------------------------------------------------------------------

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and nothing changes
#endif

void prefault(char* data, std::size_t size) {
  // Huge pages only where a whole one fits, so no advice reaches memory outside the buffer.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t last = first + size;
  const std::uintptr_t huge_begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t huge_end = last & ~(kHugePage - 1);
  if (huge_end > huge_begin)
    ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
  const std::uintptr_t end = last & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// ---- Paths ------------------------------------------------------------------------------

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path join_rel_path(const fs::path& base, std::string_view rel) {
  fs::path out = base;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    const std::string_view piece = rel.substr(0, slash);
    if (!piece.empty()) out /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

namespace {

// The last component as a reader of the path sees it: trailing slashes and "." pieces do
// not count ("a/b/" and "a/b/." name "b"); nothing for an empty path, a root, or "..".
std::optional<std::string_view> last_component(const fs::path& path) {
  std::string_view s = path.native();
  size_t end = s.size();
  while (true) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const size_t slash = s.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = s.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (piece != ".") return piece;
    end = start;
  }
}

}  // namespace

std::string dot_extension(const fs::path& path) {
  const auto name = last_component(path);
  if (!name) return "";
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  // ASCII lower-casing: extensions are compared with ASCII ones such as ".md".
  std::string ext = utf8_lossy(name->substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

std::string file_name_string(const fs::path& path) {
  const auto name = last_component(path);
  return name ? utf8_lossy(*name) : "";
}

std::string file_stem_string(const fs::path& path) {
  const auto name = last_component(path);
  if (!name) return "";
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return utf8_lossy(*name);
  return utf8_lossy(name->substr(0, dot));
}

bool is_http_url(std::string_view text) {
  // Schemes are case-insensitive: "HTTPS://…" is an address, not a file name.
  const std::string head = ascii_lower(trim(text).substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// ---- Text -------------------------------------------------------------------------------

size_t effective_chars(std::string_view text) {
  size_t n = 0;
  utf8_for_each(text, [&](char32_t c) { n += is_effective_char(c); });
  return n;
}

namespace {

constexpr std::array<std::string_view, 42> kStopWords{
    "我们", "可以", "通过", "以及", "进行", "一个", "没有", "这个", "因此", "但是", "如果",
    "就是", "不是", "这种", "其中", "主要", "对于", "相关", "需要", "使用", "the",  "and",
    "for",  "with", "that", "this", "from", "are",  "was",  "were", "will", "have", "has",
    "you",  "your", "not",  "can",  "all",  "any",  "but",  "how",  "what"};

using Counts = std::map<std::string, size_t, std::less<>>;

void count_word(Counts& counts, std::string word) {
  if (is_stop_word(word)) return;
  ++counts[std::move(word)];
}

// Tokens are runs of a-z and "-" in the lower-cased text. Full Unicode lower-casing is
// only observable here through the characters whose lower case contains a-z: A-Z,
// U+212A KELVIN SIGN (to "k") and U+0130 (to "i" and U+0307, which ends the token);
// every other character lower-cases to something that ends a token anyway.
void count_english(std::string_view text, Counts& counts) {
  std::string token;
  auto flush = [&] {
    const size_t b = token.find_first_not_of('-');
    if (b != std::string::npos) {
      const size_t e = token.find_last_not_of('-');
      if (e + 1 - b >= 4) count_word(counts, token.substr(b, e + 1 - b));
    }
    token.clear();
  };
  utf8_for_each(text, [&](char32_t c) {
    if ((c >= 'a' && c <= 'z') || c == '-') {
      token.push_back(char(c));
    } else if (c >= 'A' && c <= 'Z') {
      token.push_back(char(c - 'A' + 'a'));
    } else if (c == 0x212A) {
      token.push_back('k');
    } else if (c == 0x0130) {
      token.push_back('i');
      flush();
    } else {
      flush();
    }
  });
  flush();
}

// Runs of U+4E00-U+9FFF cut into consecutive pieces of six; a one-character piece is noise.
void count_chinese(std::string_view text, Counts& counts) {
  std::u32string run;
  auto flush = [&] {
    for (size_t start = 0; start < run.size(); start += 6) {
      const std::u32string_view piece = std::u32string_view(run).substr(start, 6);
      if (piece.size() > 1) count_word(counts, chars_to_string(piece));
    }
    run.clear();
  };
  utf8_for_each(text, [&](char32_t c) {
    if (is_cjk_basic(c))
      run.push_back(c);
    else
      flush();
  });
  flush();
}

}  // namespace

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

std::vector<std::pair<std::string, size_t>> top_keywords(std::string_view text, size_t n) {
  Counts counts;
  count_english(text, counts);
  count_chinese(text, counts);
  std::vector<std::pair<std::string, size_t>> out(counts.begin(), counts.end());
  // The map already orders keywords bytewise, so a stable sort by count settles ties.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > n) out.resize(n);
  return out;
}

std::string slugify(std::string_view text, std::string_view prefix) {
  std::string slug;
  utf8_for_each(text, [&](char32_t c) {
    char m = '-';
    if (c >= 'A' && c <= 'Z')
      m = char(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || is_ascii_digit(c))
      m = char(c);
    if (m != '-' || (!slug.empty() && slug.back() != '-')) slug.push_back(m);
  });
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() < 2) return std::string(prefix) + "-" + sha1_hex(text).substr(0, 8);
  if (slug.size() > 56) slug.resize(56);
  return slug;
}

std::string safe_file_name(std::string_view text) {
  static constexpr std::string_view kUnsafe = "\"*/:<>?\\|";
  std::string out;
  utf8_for_each(text, [&](char32_t c) {
    if (c < 0x20 || (c < 0x80 && kUnsafe.find(char(c)) != std::string_view::npos)) {
      out.push_back('-');
    } else if (is_white_space(c)) {
      if (out.empty() || out.back() != ' ') out.push_back(' ');
    } else {
      utf8_append(out, c);
    }
  });
  std::string result = take_chars(trim(out), 80);
  return result.empty() ? "source" : result;
}

std::string truncate_chars(std::string_view text, size_t n) {
  const std::string_view t = trim(text);
  if (utf8_count(t) <= n) return utf8_lossy(t);
  if (n == 0) return "…";
  return take_chars(t, n - 1) + "…";
}

std::string clean_snippet(std::string_view text, size_t n) {
  std::string line;
  bool after_space = false;
  utf8_for_each(text, [&](char32_t c) {
    const bool space = is_white_space(c);
    if (!space)
      utf8_append(line, c);
    else if (!after_space)
      line.push_back(' ');
    after_space = space;
  });
  std::string out = truncate_chars(line, n);
  while (true) {
    if (ends_with(out, "。") || ends_with(out, "；"))
      out.resize(out.size() - 3);
    else if (ends_with(out, ";"))
      out.pop_back();
    else
      break;
  }
  return out;
}

// ---- Time -------------------------------------------------------------------------------

namespace {

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Proleptic Gregorian date of a day number (0 = 1970-01-01), counting in eras of 400 years
// (146,097 days) so every era has the same shape.
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;  // months counted from March
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {int64_t(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

struct SplitTime {
  CivilDate date;
  unsigned hour, minute, second;
};

SplitTime split_unix(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return {civil_from_days(days), unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60)};
}

std::string format_date(const CivilDate& d) {
  char buf[48];
  const long long y = d.year;
  std::snprintf(buf, sizeof buf, "%s%04llu-%02u-%02u", y < 0 ? "-" : "",
                y < 0 ? 0ULL - static_cast<unsigned long long>(y) : static_cast<unsigned long long>(y),
                d.month, d.day);
  return buf;
}

int64_t clock_seconds() {
  const auto since = std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::max<int64_t>(0, since.count());
}

}  // namespace

std::string date_from_unix(int64_t seconds) { return format_date(split_unix(seconds).date); }

std::string iso_from_unix(int64_t seconds) {
  const SplitTime t = split_unix(seconds);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02u:%02u:%02uZ", t.hour, t.minute, t.second);
  return format_date(t.date) + buf;
}

std::string today_date() { return date_from_unix(clock_seconds()); }

std::string now_iso() { return iso_from_unix(clock_seconds()); }

}  // namespace la
