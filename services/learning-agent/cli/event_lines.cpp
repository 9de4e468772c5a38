#include "cli/event_lines.h"

#include <string>

#include "cli/output.h"
#include "generate/core/events.h"

namespace la {

void emit_event_line(const JsonValue& value) {
  std::string line = json_to_string(value);
  line += '\n';
  out_write(line);
}

void emit_progress(std::string_view stage, std::uint32_t percent, std::string_view message) {
  emit_event_line(progress_event(stage, percent, message));
}

}  // namespace la
