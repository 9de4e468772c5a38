/*
 * Starts child programs with fork and exec, either collecting their output until they finish or
 * leaving them in the background. The collecting path wires three pipes to the child, feeds and
 * drains them in one poll loop, and reaps the child once they are closed. The background path
 * returns the process id at once, and the caller must later pass it to the waiting function. Both
 * report a failed exec or change of folder as status 127.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace la::test {
namespace {

// Does one read, so it should follow a poll that reported fd. End of file or a real error clears
// open, while an interrupted read leaves it set for another round. The descriptor itself stays
// open for the caller to close.
void drain(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  else if (n == 0 || errno != EINTR) open = false;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  // A child may exit before it has read its input; the write must then fail with an error instead
  // of killing the test program. The setting stays in force after the call.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (opts.stdout_to_dev_full) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while that is open, its own standard input
    // never reaches end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer, which stays valid because the strings live in the child's copy of
    // opts until exec.
    for (const std::string& e : opts.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // An ignored signal stays ignored across exec, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    if (opts.timeout_seconds) alarm(opts.timeout_seconds);  // the timer outlives exec
    execvp(args[0], args.data());
    // _exit leaves out the exit handlers and buffered output inherited from the test program.
    _exit(127);
  }
  // Without these closes the parent would itself hold the write ends open, and the reads below
  // would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (opts.close_stdout_pipe) close(out[0]);

  ProcessResult r;
  std::size_t written = 0;
  bool in_open = true, out_open = !opts.close_stdout_pipe, err_open = true;
  if (opts.input.empty()) {
    close(in[1]);
    in_open = false;
  }
  // Both outputs are watched together, so a child that fills one pipe is not left waiting while
  // the other is read.
  while (in_open || out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (in_open) fds[n++] = {in[1], POLLOUT, 0};
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (poll(fds, n, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors pass this test too; the read or write that follows then reports them
      // and ends that stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = write(in[1], opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // On a failed write the rest of the input is dropped, but output is still collected.
        if (w < 0 || written == opts.input.size()) {
          close(in[1]);
          in_open = false;
        }
      } else if (fds[i].fd == out[0]) {
        drain(out[0], r.out, out_open);
      } else {
        drain(err[0], r.err, err_open);
      }
    }
  }
  if (out_open || !opts.close_stdout_pipe) close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child ended by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A failed exec is not visible here, only as 127 from wait_process.
int start_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : opts.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Reaps the child, so call it once for each process id.
int wait_process(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The condition is tested before the clock, so it is checked at least once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace la::test
