// The package commands: verify, unpack and bundle. Each returns the exit status of a finished
// command (verify may finish with 1) or the failure to print.
#pragma once

#include "cli/cli_options.h"
#include "base/error.h"

namespace la {

AgentResult<int> cmd_verify(const CliOptions& o, bool json, bool quiet);
AgentResult<int> cmd_unpack(const CliOptions& o, bool json, bool quiet);
AgentResult<int> cmd_bundle(const CliOptions& o, bool json, bool quiet);

}  // namespace la
