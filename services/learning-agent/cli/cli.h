// mirevol-agent's entry: option parser, command table, help and version, failure printing
// and exit statuses.
#pragma once

#include <string>
#include <vector>

#include "base/cli_options.h"
#include "base/result.h"

namespace la {

inline constexpr const char* kAgentVersion = "1.0.0";

// Exit statuses scripts can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // failures with code LA012

// Parses the arguments after the program path; the error is the LA012 message.
Result<CliOptions, std::string> parse_args(const std::vector<std::string>& args);

std::string version_line();
std::string help_text();

// Parses, dispatches, prints; returns the exit status. Never ends the process itself
// (except through a failed write of a standard stream).
int run_cli(const std::vector<std::string>& args);

int cli_main(int argc, char** argv);

}  // namespace la
