/*
 * Starts a child process with chosen streams piped, feeds its stdin, collects its output and reaps
 * it. ChildProcess::start makes the pipes and spawns, then hands the parent's ends to the returned
 * object, which owns them and the pid. The usual order is write_stdin, close_stdin,
 * read_child_output, then wait, since wait closes the remaining pipes. The stored exit status
 * marks the child as reaped, and kill, wait and the destructor all go by it.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace mirevol {

namespace {

// Resetting to -1 makes a second close harmless; otherwise it could hit a number the system has
// since given to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends close on exec, so no other child inherits them; the spawn's dup2 gives the child
// its own copy without the flag.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close() {
    close_fd(read);
    close_fd(write);
  }
};

// For a name that occurs twice in environ the first value is kept, while `extra` overrides and its
// last value wins. `order` keeps names in the order first seen, which the map alone would lose.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : extra) {
    if (vars.count(name) == 0) order.push_back(name);
    vars[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

// The pointers borrow from `texts`, which must outlive them unchanged. The closing null is the end
// mark that exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  if (spec.argv.empty()) return fail(std::strerror(EINVAL));
  Pipe in, out, err;
  // Takes the error number as an argument because the closes may change errno before the text is
  // made.
  const auto give_up = [&](int e) {
    in.close();
    out.close();
    err.close();
    return Failure{std::strerror(e)};
  };
  if ((spec.pipe_stdin && !in.open()) || (spec.pipe_stdout && !out.open()) || (spec.pipe_stderr && !err.open())) {
    return give_up(errno);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Streams that are not piped go to /dev/null, so the child never shares the parent's. The
  // actions run in the order added, so these come before the close of everything above stderr.
  const auto stream = [&](bool piped, int child_end, int target, int null_mode) {
    if (piped) {
      posix_spawn_file_actions_adddup2(&actions, child_end, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_mode, 0);
    }
  };
  stream(spec.pipe_stdin, in.read, STDIN_FILENO, O_RDONLY);
  stream(spec.pipe_stdout, out.write, STDOUT_FILENO, O_WRONLY);
  stream(spec.pipe_stderr, err.write, STDERR_FILENO, O_WRONLY);
  // The change of folder happens in the child alone; the parent's working directory stays as it
  // was.
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  // Whatever the application has open without close-on-exec (a library's descriptors) stays
  // out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child starts with default signal handling, whatever the parent ignores (SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = merged_environment(spec.env);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  // posix_spawnp reports a program that cannot be run (not found, not executable) as its result.
  const int rc = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return give_up(rc);

  // The parent must drop the child's ends: while it held the write end of stdout, reading would
  // never see end of file after the child exits.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  return ChildProcess(pid, in.write, out.read, err.read);
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills nor closes
// what has moved.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::move(other.status_)) {}

// A child not yet waited for is killed and reaped, so dropping the object leaves no zombie.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(SIGKILL);
    wait();
  }
  close_pipes();
}

void ChildProcess::close_pipes() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

// A pipe may take only part of the bytes, so the rest is offered again. False can therefore come
// after some bytes have gone through.
bool ChildProcess::write_stdin(std::string_view bytes) {
  if (in_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // EPIPE: the child closed its end (SIGPIPE is ignored in the parent)
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

void ChildProcess::close_stdin() { close_fd(in_); }

// Once the child is reaped its pid may belong to another process, so no signal is sent after that.
void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

// Closes stdin first, so a child that reads to end of file can finish. Later calls answer the
// stored status, and output not read by now is lost with the pipes.
ExitStatus ChildProcess::wait() {
  if (status_) return *status_;
  close_stdin();
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, 0);
  } while (got < 0 && errno == EINTR);
  ExitStatus s;
  if (got < 0) s.wait_error = errno;
  if (got == pid_ && WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (got == pid_ && WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  status_ = s;
  close_pipes();
  return s;
}

// Serves both streams from one loop, since draining one first could block a child that has filled
// the other's pipe. False means `out` asked to stop; the child is then still running, for the
// caller to end.
bool read_child_output(ChildProcess& child, const std::function<bool(std::string_view)>& out,
                       const std::function<void(std::string_view)>& err) {
  pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  char buf[1 << 16];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up is reported by POLLHUP, and the read
      // then yields the remaining bytes or 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // Only the poll entry is dropped; the descriptor still belongs to the child object, which
        // closes it.
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      const std::string_view chunk(buf, size_t(n));
      if (i == 0 && !out(chunk)) return false;
      if (i == 1 && err) err(chunk);
    }
  }
  return true;
}

}  // namespace mirevol
