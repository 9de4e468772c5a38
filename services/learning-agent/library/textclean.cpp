#include "library/textclean.h"

#include <array>
#include <charconv>
#include <cmath>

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

// One left-to-right pass over the table: no replacement text contains or completes another
// entry, so this equals applying the entries one after the other.
std::string apply_replacements(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Replacement* hit = nullptr;
    for (const Replacement& r : kReplacements)
      if (text.substr(i, r.from.size()) == r.from) {
        hit = &r;
        break;
      }
    if (hit) {
      out += hit->to;
      i += hit->from.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char32_t c : utf8_decode(text)) {
    if (c == 0) continue;
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    utf8_append(out, c);
  }
  return out;
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t n) {
  return truncate_chars(collapse_white_space(apply_replacements(text)), n);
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
