// Child processes started from an argument vector (never through a shell), with the parent's
// environment plus chosen variables, pipes for the streams the caller wants, kill and reap.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace mirevol {

struct ChildSpec {
  // argv[0] is looked up on the search path when it holds no '/'.
  std::vector<std::string> argv;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  bool pipe_stdin = false;  // else /dev/null
  bool pipe_stdout = true;  // else /dev/null
  bool pipe_stderr = true;  // else /dev/null
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  int wait_error = 0;         // errno of a failed wait: neither of the above is set then
  bool success() const { return code && *code == 0; }
};

class ChildProcess {
 public:
  // The failure text is the system's (e.g. "No such file or directory" for a program that is
  // not on the search path).
  static Result<ChildProcess> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // A child still running is killed and reaped: none is left behind as a zombie.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // -1 for a stream that has no pipe or was closed.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  // Writes all of `bytes` to standard input; false when the child no longer reads it.
  bool write_stdin(std::string_view bytes);
  void close_stdin();
  // Hands the pipe's descriptor to the caller, who closes it (a reader thread that must not see
  // it closed under its feet); -1 when there is none.
  int release_stdout() { return std::exchange(out_, -1); }
  int release_stderr() { return std::exchange(err_, -1); }

  void kill(int signal);
  // Waits for the child to end (once; later calls answer the same status) and closes the pipes.
  ExitStatus wait();

 private:
  ChildProcess(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  void close_pipes();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// Reads standard output and standard error together until both end, so that neither pipe can
// fill up and stall the child. Each chunk of output goes to `out`; when it answers false the
// reading stops at once (the caller then kills the child). Chunks of standard error go to `err`,
// or are dropped when it is empty. False when the reading was stopped.
bool read_child_output(ChildProcess& child, const std::function<bool(std::string_view)>& out,
                       const std::function<void(std::string_view)>& err);

}  // namespace mirevol
