// What the command dispatcher needs of the generation pipeline.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli_options.h"
#include "error.h"
#include "json.h"

namespace la {

// The hooks of an interactive run: progress as event lines, replies read from standard input.
struct InteractiveHooks {};

void interactive_progress(InteractiveHooks& hooks, std::string_view stage, std::uint32_t percent,
                          std::string_view message);

// Runs the whole pipeline for `generate` and `interact`; returns the run summary.
AgentResult<JsonValue> run_generate(const CliOptions& options, bool json, bool quiet,
                                    InteractiveHooks* hooks);

}  // namespace la
