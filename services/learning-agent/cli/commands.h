// The command handlers the dispatcher calls. Each returns the exit status of a finished
// command (verify may finish with 1) or the failure to print.
#pragma once

#include "cli/cli_options.h"
#include "base/error.h"
#include "base/json.h"

namespace la {

AgentResult<int> cmd_extract(const CliOptions& o, bool json, bool quiet);
AgentResult<int> cmd_doctor(const CliOptions& o, bool json, bool quiet);
// The doctor report as JSON (what `doctor --json` prints).
JsonValue doctor_report();

}  // namespace la
