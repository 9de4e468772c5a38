// Parses arbitrary bytes. Whatever parses must survive both writers: the compact text parses
// again to the same value with its members in key order and writes the same text again; the
// pretty text parses again to the same value in insertion order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace {

using la::JsonMember;
using la::JsonValue;

// Writers turn infinities into null; everything else must come back exactly. `sorted` compares
// the members of `a` in stable key order, as the compact writer lays them out.
bool same(const JsonValue& a, const JsonValue& b, bool sorted) {
  if (a.is_number() && std::isinf(a.as_number())) return b.is_null();
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i], sorted)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    std::vector<const JsonMember*> x;
    for (const JsonMember& m : a.as_object()) x.push_back(&m);
    if (sorted) {
      std::stable_sort(x.begin(), x.end(), [](auto* l, auto* r) { return l->key < r->key; });
    }
    const auto& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i]->key != y[i].key || !same(x[i]->value, y[i].value, sorted)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = la::json_parse(text);
  // Refusing repeated member names changes nothing else: the same error for text that does
  // not parse, the same value for text without repeats.
  auto strict = la::json_parse(text, {.reject_duplicate_keys = true});
  if (!parsed.ok()) {
    if (parsed.error().empty() || strict.ok() || strict.error() != parsed.error()) std::abort();
    if (la::json_parse(text, {.standard = true}).ok()) std::abort();
    return 0;
  }
  if (strict.ok() ? !(*strict == *parsed) : strict.error().find("：成员名 ") == std::string::npos) std::abort();
  const JsonValue& v = *parsed;
  // The standard reading only refuses more: what it accepts is the lenient value.
  auto standard = la::json_parse(text, {.standard = true});
  if (standard.ok() && !(*standard == v)) std::abort();

  std::string compact = la::json_to_string(v);
  // Whatever the writer makes is standard JSON.
  auto again = la::json_parse(compact, {.standard = true});
  if (!again.ok() || !same(v, *again, true)) std::abort();
  if (la::json_to_string(*again) != compact) std::abort();

  std::string pretty = la::json_to_string_pretty(v);
  auto from_pretty = la::json_parse(pretty, {.standard = true});
  if (!from_pretty.ok() || !same(v, *from_pretty, false)) std::abort();
  if (la::json_to_string_pretty(*from_pretty) != pretty) std::abort();
  return 0;
}
