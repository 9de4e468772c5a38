// Which learning agent the desktop runs: the native `mirevol-agent`, or the script edition
// `cli.mjs` under an outside Node.js. Nothing is cached: every call looks at the disk afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"

namespace mirevol {

struct NativeAgent {
  std::filesystem::path bin;
};
struct NodeAgent {
  std::filesystem::path node;  // may be the bare name "node", resolved through PATH at start
  std::filesystem::path cli;
};
using AgentBackend = std::variant<NativeAgent, NodeAgent>;

// The program and leading arguments that start the backend: {bin} or {node, cli}.
std::vector<std::string> agent_argv(const AgentBackend& backend);

// The native agent's source folder, relative to the repository; named in the no-agent texts.
inline constexpr std::string_view kAgentSourceDir = "services/learning-agent";

// The agent of the program's own build tree, relative to the program's folder, or "".
std::string_view own_build_agent_path();

// What the commands that run the agent answer when there is none.
std::string no_agent_text();

// Where a search starts from. `of(shell)` gives the running program's own places.
struct AgentSearch {
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> exe;  // the running desktop executable
  // The system's places of Node.js, tried after MIREVOL_NODE and before the home folder's.
  std::vector<std::filesystem::path> node_places;

  static AgentSearch of(const Shell& shell);
};

// MIREVOL_AGENT_BIN, then beside the executable or in its ../share/mirevol, then the agent of the
// executable's own build tree (own_build_agent_path()), then the build outputs up from the working
// folder and from the executable's folder.
std::optional<std::filesystem::path> find_agent_bin(const AgentSearch& where);
std::optional<std::filesystem::path> find_agent_bin(const Shell& shell);

// MIREVOL_AGENT_CLI, then the script edition up from the working folder and the executable's.
std::optional<std::filesystem::path> find_cli(const AgentSearch& where);

// MIREVOL_NODE, the system's places, the home folder's (Volta, ~/.local, nvm), else "node" when
// `node -v` on PATH succeeds.
std::optional<std::filesystem::path> find_node(const AgentSearch& where);

std::optional<AgentBackend> pick_backend(const AgentSearch& where);
std::optional<AgentBackend> pick_backend(const Shell& shell);

// The answer of la_detect: {backend, bin, cli, interactive, node, ok, reason, version}.
nlohmann::json detect_agent(const AgentSearch& where);

// Whether a file found by guessing may be run: a regular file (links followed) owned by this
// user or by root, and writable by neither group nor others. A walk up the folders could
// otherwise run a program that someone else planted there.
bool is_trusted_guess(const std::filesystem::path& file);

}  // namespace mirevol
