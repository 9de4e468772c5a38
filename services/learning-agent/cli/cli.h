// mirevol-agent's entry: option parser, command table, help and version, failure printing
// and exit statuses (their values are listed in base/error.h beside the error codes).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "base/error.h"
#include "base/result.h"

namespace la {

inline constexpr const char* kAgentVersion = "1.0.0";

// The exit status of a finished command, or the failure for the dispatcher to print.
using CommandHandler = AgentResult<int> (*)(const CliOptions&, bool json, bool quiet);

// A row of the one table that drives dispatch, the help's usage list and the hint of an
// unknown command.
struct Command {
  std::string_view name;
  std::string_view usage;  // the arguments in the help's usage list; empty: the list leaves it out
  bool in_unknown_hint;    // named in the hint of an unknown command
  CommandHandler handler;
};

std::span<const Command> command_table();

// Parses the arguments after the program path; the error is the LA012 message.
Result<CliOptions, std::string> parse_args(const std::vector<std::string>& args);

std::string version_line();
std::string help_text();

// Parses, dispatches, prints; returns the exit status. Never ends the process itself
// (except through a failed write of a standard stream).
int run_cli(const std::vector<std::string>& args);

int cli_main(int argc, char** argv);

}  // namespace la
