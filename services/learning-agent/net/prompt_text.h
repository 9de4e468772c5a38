// A model call's user object goes into the request body as the text of a JSON string: its
// pretty JSON, escaped. Written here in one pass, so a long source excerpt is neither laid
// out in a text of its own nor escaped twice over.
#pragma once

#include <string>

#include "base/json.h"

namespace la {

// Appends the bytes json_write_string(out, json_to_string_pretty(v)) appends, quotes included.
void write_pretty_as_string(std::string& out, const JsonValue& v);

}  // namespace la
