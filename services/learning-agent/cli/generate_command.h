// The `generate` and `interact` runs as the dispatcher calls them.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "cli/cli_options.h"
#include "cli/interact_hooks.h"

namespace la {

// Runs the whole pipeline for `generate` and `interact` and returns the run summary. Without
// hooks it prints its own final output (a result event line, pretty JSON or the summary
// lines); with hooks it prints nothing and the dispatcher writes the result event.
AgentResult<JsonValue> run_generate(const CliOptions& options, bool json, bool quiet, InteractiveHooks* hooks);

}  // namespace la
