// Runs a program from an argument array (no shell) and collects its output, for tests that
// drive real binaries the way a user or the desktop app would.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace la::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;                // written to standard input, which is then closed
  std::vector<std::string> env;     // extra NAME=value entries
  std::string cwd;                  // working directory, empty for the current one
  bool stdout_to_dev_full = false;  // standard output on /dev/full, to provoke write failures
  bool close_stdout_pipe = false;   // standard output on a pipe whose reader is already gone
  unsigned timeout_seconds = 0;     // SIGALRM ends the program after this long (status 142); 0: never
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Starts a program in the background with `opts.env` and `opts.cwd`, its input and output on
// /dev/null; the caller signals and reaps it (wait_process).
int start_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
// Waits for a started program; its exit status, or 128 + signal number.
int wait_process(int pid);

// Polls until `done` holds or a minute has passed; false on the timeout. The bound only catches
// a hang: on a loaded machine the kernel may take seconds to tear a killed process down.
bool eventually(const std::function<bool()>& done);

}  // namespace la::test
