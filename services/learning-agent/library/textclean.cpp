#include "library/textclean.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "base/util.h"

namespace la {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// Wording that reads as advertising or hints at leaked material is softened; the names of
// training providers are dropped, since a learning library must not promote one.
constexpr std::array<Replacement, 8> kReplacements{{
    {"微信公众号", "公众号"},
    {"学员回忆版", "真题回顾"},
    {"内部资料", "培训资料"},
    {"扫码", "扫描二维码"},
    {"加群", "加入学习群"},
    {"学霸通教育", ""},
    {"金榜题名网校", ""},
    {"速通考研", ""},
}};

// The bytes an entry of the table can start with: at any other byte the text is copied on.
constexpr std::array<bool, 256> kFirstBytes = [] {
  std::array<bool, 256> first{};
  for (const Replacement& r : kReplacements) first[static_cast<unsigned char>(r.from.front())] = true;
  return first;
}();

// One left-to-right pass over the table: no replacement text contains or completes another
// entry, so this equals applying the entries one after the other.
std::string apply_replacements(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in out
  for (std::size_t i = 0; i < text.size();) {
    const Replacement* hit = nullptr;
    if (kFirstBytes[static_cast<unsigned char>(text[i])])
      for (const Replacement& r : kReplacements)
        if (text.substr(i, r.from.size()) == r.from) {
          hit = &r;
          break;
        }
    if (!hit) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied)).append(hit->to);
    i += hit->from.size();
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

// White-space runs to one space, NUL dropped, then truncate_chars(n). The text built here is
// well formed and has no white space at either end, so the cut needs only the count of the
// characters written and where the first n - 1 of them end.
std::string collapse_and_cut(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t chars = 0;
  std::size_t cut = 0;  // bytes of the first n - 1 characters, once there are that many
  // A well-formed character is copied as it stands, which is its encoding; an ill-formed
  // subpart becomes U+FFFD.
  auto put = [&](std::string_view bytes) {
    if (n > 0 && chars == n - 1) cut = out.size();
    out.append(bytes);
    ++chars;
  };
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_at(text, i);
    const std::string_view bytes = c.well_formed ? text.substr(i, c.length) : kReplacementUtf8;
    i += c.length;
    if (c.cp == 0) continue;
    if (is_white_space(c.cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) put(" ");
    pending_space = false;
    put(bytes);
  }
  if (chars <= n) return out;
  if (n == 0) return "…";
  out.resize(cut);
  return out + "…";
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t n) {
  return collapse_and_cut(apply_replacements(text), n);
}

std::string clean_field(std::string_view text, std::size_t n) {
  std::string s = clean_text(text, n);
  for (char& c : s)
    if (c == '|') c = ' ';
  return s;
}

std::vector<std::string> json_strings(const JsonValue* value) {
  std::vector<std::string> out;
  if (!value) return out;
  if (value->is_string()) {
    if (!trim(value->as_string()).empty()) out.emplace_back(value->as_string());
    return out;
  }
  if (!value->is_array()) return out;
  for (const JsonValue& e : value->as_array()) {
    std::string text;
    if (e.is_string()) text = e.as_string();
    else if (e.is_number()) json_write_number(text, e.as_number());
    if (!trim(text).empty()) out.push_back(std::move(text));
  }
  return out;
}

int parse_weight(const JsonValue* value) {
  constexpr int kDefault = 3;
  auto clamp = [](double x) { return x < 1 ? 1 : x > 5 ? 5 : static_cast<int>(x); };
  if (!value) return kDefault;
  // A model may send any number; NaN has no integer part and must not reach the cast.
  if (value->is_number()) return std::isnan(value->as_number()) ? kDefault : clamp(std::trunc(value->as_number()));
  if (!value->is_string()) return kDefault;
  std::string_view t = trim(value->as_string());
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return kDefault;
  return clamp(static_cast<double>(n));
}

}  // namespace la
