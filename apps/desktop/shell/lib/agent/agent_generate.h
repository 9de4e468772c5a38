// la_generate: one run of the agent's `generate` in a run folder of its own, its progress lines
// relayed to the page as la://progress, answered with the data.js and kb.js it wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_run.h"
#include "app/shell.h"

namespace mirevol {

// The command's body: checks the topic, picks the agent, prepares the run folder and runs it.
Result<nlohmann::json> prepare_generate_run(Shell& app, const AgentRequest& request);

// The lines of the agent's standard output that the answer is built from.
struct GenerateOutput {
  std::optional<std::string> result_line;  // the last one marked as a result
  std::optional<std::string> error_line;   // the last one marked as an error
  bool too_long = false;                   // stopped at a line over kMaxAgentLineBytes
};

// Reads the agent's standard output to its end, or to its first line that is not UTF-8, and sends
// every progress line to the page as la://progress the moment it is read (the line's text as a
// JSON string). Leaves `out` open.
GenerateOutput relay_generate_output(Shell& app, int out);

// Starts the child, relays its progress, waits for it and builds the answer or the failure text.
Result<nlohmann::json> run_generate_child(Shell& app, const ChildSpec& spec, const PreparedRun& run,
                                          const std::string& topic);

}  // namespace mirevol
