// Event lines: one compact JSON object per line on standard output.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace la {

// Writes the compact text of the value and a line feed as one write.
void emit_event_line(const JsonValue& value);
void emit_progress(std::string_view stage, std::uint32_t percent, std::string_view message);

}  // namespace la
