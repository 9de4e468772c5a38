// A model call's user object goes into the request body as the text of a JSON string: its
// pretty JSON, escaped. Written here in one pass, so a long source excerpt is neither laid
// out in a text of its own nor escaped twice over.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace la {

// Appends the bytes json_write_string(out, json_to_string_pretty(v)) appends, quotes included.
void write_pretty_as_string(std::string& out, const JsonValue& v);

// A user object whose last member, an array, is held elsewhere: the source excerpts go into
// several calls and are written from where they are instead of being copied into each object.
struct PromptObject {
  const JsonValue& members;  // an object; its members come first
  std::string_view list_key;
  std::span<const JsonValue> list;
};

// The same bytes as for `members` with {list_key: [list...]} set as its last member.
void write_pretty_as_string(std::string& out, const PromptObject& object);

}  // namespace la
