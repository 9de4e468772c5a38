// Clean-up of generated texts before they reach a learner: promotional phrases are toned down
// or dropped, white space is collapsed and the text is cut to a budget. Shared by the figure
// renderer and the generators that read model output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace la {

// The fixed replacements (in order, every occurrence), NUL removed, white-space runs to one
// space, trimmed, then truncate_chars(n).
std::string clean_text(std::string_view text, std::size_t n);
// clean_text with every "|" then replaced by a space (fields end up in table-like lines).
std::string clean_field(std::string_view text, std::size_t n);

// A non-blank text gives itself; an array gives the text of each element (numbers as their
// shortest decimal text, other kinds as "") without the blank ones; anything else nothing.
std::vector<std::string> json_strings(const JsonValue* value);

// A weight of 1..5: missing 3; a number its integer part clamped; a text parsed as an integer
// and clamped, 3 when it does not parse; anything else 3.
int parse_weight(const JsonValue* value);

}  // namespace la
