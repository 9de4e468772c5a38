// The events of a run, each one line of compact JSON where the command line writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace la {

// The Chinese label of a pipeline stage key, or "" for any other key.
std::string_view stage_label(std::string_view stage);

// The progress event {type, stage, label, message, percent, detail, at}.
JsonValue progress_event(std::string_view stage, std::uint32_t percent, std::string_view message);

// {type: "error", ok: false, error, at}
JsonValue error_event(const AgentError& e);
// The final line of an interactive run, built from the pipeline's run summary.
JsonValue interact_result_event(const JsonValue& summary);

}  // namespace la
