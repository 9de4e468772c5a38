// Arbitrary bytes. The UTF-8 check's short cuts agree with the decoder on every input, and
// whatever parses as JSON goes into a request body with the same bytes as the pretty text
// escaped afterwards, whole and with its last array member written from elsewhere.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "net/prompt_text.h"

namespace {

bool decodes_cleanly(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const la::Utf8Char c = la::utf8_decode_at(text, i);
    if (!c.well_formed) return false;
    i += c.length;
  }
  return true;
}

std::string laid_out_then_escaped(const la::JsonValue& v) {
  std::string out;
  la::json_write_string(out, la::json_to_string_pretty(v));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (la::utf8_valid(text) != decodes_cleanly(text)) std::abort();

  auto parsed = la::json_parse(text);
  if (!parsed.ok()) return 0;
  const la::JsonValue& v = *parsed;
  std::string body = "head";
  la::write_pretty_as_string(body, v);
  if (body != "head" + laid_out_then_escaped(v)) std::abort();

  // An object whose last member is an array: that member written from where it is.
  if (!v.is_object() || v.as_object().empty() || !v.as_object().back().value.is_array()) return 0;
  la::JsonValue members = v;
  la::JsonMember last = std::move(members.as_object().back());
  members.as_object().pop_back();
  // Only when the name is not used before: the writer appends, a JSON setter would replace.
  if (la::json_get(members, last.key)) return 0;
  const la::JsonArray& list = last.value.as_array();
  std::string split;
  la::write_pretty_as_string(split, la::PromptObject{members, last.key, std::span<const la::JsonValue>(list)});
  if (split != laid_out_then_escaped(v)) std::abort();
  return 0;
}
