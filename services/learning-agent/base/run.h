// The one way the agent runs an outside tool: an argument vector (never a shell), standard
// input from /dev/null, standard output and error collected whole, and a time limit after
// which the tool and everything it started are killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace la {

// How the child ended: an exit status, or the signal that killed it.
struct ChildExit {
  int code = 0;    // the exit status; 0 when a signal ended the child
  int signal = 0;  // the signal number; 0 when the child exited
  bool success() const { return code == 0 && signal == 0; }
  // The status as a shell reports it: the exit status, or 128 + the signal number.
  int shell_status() const { return signal != 0 ? 128 + signal : code; }
};

struct RunOutput {
  std::string out;
  std::string err;
  ChildExit exit;
};

// LA003 with the message and, when the tool wrote any, the end of its standard error (at most
// the last 4 KiB, trimmed) in details as {"stderr": ...}: what the tool itself said went wrong.
AgentError tool_error(std::string message, std::string_view err);

// What a child may use beyond its arguments.
struct RunLimits {
  // Set in the child's environment. Besides these it sees only where to find programs and
  // files and its language (PATH, HOME, TMPDIR, the locale variables, the tools' own data
  // folders): never the DeepSeek key, the source credentials or anything else of the agent's.
  std::vector<std::pair<std::string, std::string>> env;
  std::uint64_t address_space = 0;  // bytes of address space (RLIMIT_AS); 0: no cap
};

// The program as the child is started from it: a name with a "/" as it stands, else the first
// runnable regular file of that name in a PATH folder (an empty element is the current one).
std::optional<std::string> find_program(std::string_view name);

// Runs `program` (looked up on PATH) with `args` and waits at most `timeout` for it to end and
// to close its output. The child leads a process group of its own, which is
// killed whole at the time limit. Failures are LA003: "无法启动 {program}：{system text}",
// "无法读取 {program} 输出", "{program} 执行超时（{seconds} 秒）" (a fraction of a second as
// decimals: "0.25 秒"), "{program} 执行失败：{system
// text}"; the time-out carries what the tool wrote on standard error as tool_error does. A
// non-zero exit is no failure here: the caller reads `exit`.
AgentResult<RunOutput> run_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout, const RunLimits& limits = {});

}  // namespace la
