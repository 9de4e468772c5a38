#include "agent/agent_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "util/child_process.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNativeWord = "native";

// The base folder and at most seven ancestors.
constexpr int kWalkFolders = 8;

// The build outputs of this repository's layout, release first: the main build (`make`) and
// the sanitizer build, which is a debug one (`make test-san`).
const std::vector<fs::path> kBuildOutputs = {
    "build/services/learning-agent/mirevol-agent",
    "build-san/services/learning-agent/mirevol-agent",
};

// The agent of the program's own build tree, relative to the program's folder (the build knows
// both places); empty in a build without the agent.
#ifndef MIREVOL_BUILD_AGENT
#define MIREVOL_BUILD_AGENT ""
#endif
constexpr std::string_view kOwnBuildAgent = MIREVOL_BUILD_AGENT;

const std::vector<fs::path> kCliPaths = {
    "services/mirevol-agent/cli.mjs",
    "mirevol-agent/cli.mjs",
    "../services/mirevol-agent/cli.mjs",
};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// An environment variable that is set, valid UTF-8 and names an existing file; used unchanged.
std::optional<fs::path> file_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v) || !is_file(v)) return std::nullopt;
  return fs::path(v);
}

// The first trusted file among `relative` under the bases and their ancestors, base by base,
// folder by folder, in the order of `relative` within one folder.
std::optional<fs::path> walk_up(const std::vector<std::optional<fs::path>>& bases, const std::vector<fs::path>& relative) {
  for (const auto& base : bases) {
    if (!base) continue;
    fs::path folder = *base;
    for (int i = 0; i < kWalkFolders; ++i) {
      for (const auto& rel : relative) {
        const fs::path candidate = folder / rel;
        if (is_trusted_guess(candidate)) return candidate;
      }
      const fs::path parent = folder.parent_path();
      if (parent == folder || parent.empty()) break;
      folder = parent;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> exe_dir(const AgentSearch& where) {
  if (!where.exe || where.exe->parent_path().empty()) return std::nullopt;
  return where.exe->parent_path();
}

// HOME when it is not blank, else USERPROFILE under the same rule; the value is not trimmed.
std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v && !trim_white_space(v).empty()) return fs::path(v);
  }
  return std::nullopt;
}

// nvm's version folders by name from high to low as bytes, not by version: "v9…" comes before
// "v18…". Folders that cannot be listed add nothing.
std::vector<fs::path> nvm_nodes(const fs::path& home) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(home / ".nvm/versions/node", ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
  std::vector<fs::path> out;
  for (const auto& e : entries) out.push_back(e / "bin/node");
  return out;
}

// `node -v` of one executable: its standard output when it started and exited with 0.
std::optional<std::string> node_version_output(const fs::path& node) {
  ChildSpec spec;
  spec.argv = {node.string(), "-v"};
  auto child = ChildProcess::start(spec);
  if (!child) return std::nullopt;
  std::string out;
  read_child_output(*child, [&](std::string_view s) { out.append(s); return true; }, {});
  if (!child->wait().success()) return std::nullopt;
  return out;
}

std::string display(const std::optional<fs::path>& p) { return p ? to_utf8_lossy(p->string()) : std::string(); }

}  // namespace

std::vector<std::string> agent_argv(const AgentBackend& backend) {
  // A bare file name would be looked up on the search path, which may hold another program.
  if (const auto* native = std::get_if<NativeAgent>(&backend)) {
    return {native->bin.has_parent_path() ? native->bin.string() : "./" + native->bin.string()};
  }
  const auto& node = std::get<NodeAgent>(backend);
  return {node.node.string(), node.cli.string()};
}

std::string_view own_build_agent_path() { return kOwnBuildAgent; }

std::string no_agent_text() {
  return "未找到生成器：请构建 " + std::string(kAgentSourceDir) + "，或安装 Node 18+ 与 Node 版 CLI";
}

AgentSearch AgentSearch::of(const Shell& shell) {
  AgentSearch where;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) where.cwd = cwd;
  where.exe = shell.executable_path();
  where.node_places = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
  return where;
}

bool is_trusted_guess(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<fs::path> find_agent_bin(const AgentSearch& where) {
  if (auto bin = file_from_env("MIREVOL_AGENT_BIN")) return bin;
  // The installed program: beside the desktop executable, or in ../share/mirevol.
  if (const auto dir = exe_dir(where)) {
    for (const fs::path& candidate : {*dir / "mirevol-agent", (*dir / "../share/mirevol/mirevol-agent").lexically_normal()}) {
      if (is_file(candidate)) return candidate;
    }
    // A program run from its build tree, whatever that folder is called ("cmake -B out").
    if (!kOwnBuildAgent.empty()) {
      const fs::path own = (*dir / kOwnBuildAgent).lexically_normal();
      if (is_trusted_guess(own)) return own;
    }
  }
  return walk_up({where.cwd, exe_dir(where)}, kBuildOutputs);
}

std::optional<fs::path> find_cli(const AgentSearch& where) {
  if (auto cli = file_from_env("MIREVOL_AGENT_CLI")) return cli;
  return walk_up({where.cwd, exe_dir(where)}, kCliPaths);
}

std::optional<fs::path> find_node(const AgentSearch& where) {
  std::vector<fs::path> candidates;
  if (const char* v = std::getenv("MIREVOL_NODE"); v && *v) candidates.emplace_back(v);
  candidates.insert(candidates.end(), where.node_places.begin(), where.node_places.end());
  if (const auto home = home_folder()) {
    candidates.push_back(*home / ".volta/bin/node");
    candidates.push_back(*home / ".local/bin/node");
    const auto nvm = nvm_nodes(*home);
    candidates.insert(candidates.end(), nvm.begin(), nvm.end());
  }
  for (const auto& c : candidates) {
    if (is_file(c)) return c;
  }
  if (node_version_output("node")) return fs::path("node");
  return std::nullopt;
}

std::optional<AgentBackend> pick_backend(const AgentSearch& where) {
  if (auto bin = find_agent_bin(where)) return NativeAgent{*bin};
  auto node = find_node(where);
  if (!node) return std::nullopt;
  auto cli = find_cli(where);
  if (!cli) return std::nullopt;
  return NodeAgent{*node, *cli};
}

std::optional<fs::path> find_agent_bin(const Shell& shell) { return find_agent_bin(AgentSearch::of(shell)); }
std::optional<AgentBackend> pick_backend(const Shell& shell) { return pick_backend(AgentSearch::of(shell)); }

nlohmann::json detect_agent(const AgentSearch& where) {
  nlohmann::json report = {{"backend", ""}, {"bin", ""},   {"cli", ""},    {"interactive", false},
                           {"node", ""},    {"ok", false}, {"reason", ""}, {"version", ""}};
  const auto backend = pick_backend(where);
  if (!backend) {
    report["node"] = display(find_node(where));
    report["cli"] = display(find_cli(where));
    report["reason"] = no_agent_text();
    return report;
  }
  report["ok"] = true;
  report["interactive"] = true;
  if (const auto* native = std::get_if<NativeAgent>(&*backend)) {
    report["backend"] = kNativeWord;
    report["bin"] = display(native->bin);
    return report;
  }
  const auto& node = std::get<NodeAgent>(*backend);
  report["backend"] = "node";
  report["node"] = display(node.node);
  report["cli"] = display(node.cli);
  if (const auto out = node_version_output(node.node)) {
    report["version"] = std::string(trim_white_space(to_utf8_lossy(*out)));
  }
  return report;
}

}  // namespace mirevol
