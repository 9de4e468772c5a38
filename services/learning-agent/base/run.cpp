#include "base/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "base/util.h"

namespace la {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the caller goes without looking at the child.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Once both pipes are closed the child is about to end: look again soon, not a whole interval
// later, since the exit itself comes a moment after the last descriptor closes.
constexpr auto kExitingPollInterval = std::chrono::milliseconds(1);

std::error_code errno_code(int err) { return std::error_code(err, std::generic_category()); }

struct Pipe {
  int read = -1;
  int write = -1;
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// What the readers tell the waiting caller: each one's end, and a read that failed.
struct Readers {
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  bool failed = false;
  std::atomic<bool> stop{false};  // the caller gave up: leave even if the pipe stays open

  void finish(bool read_failed) {
    std::lock_guard lock(mutex);
    ++finished;
    failed = failed || read_failed;
    changed.notify_all();
  }
};

// Drains one pipe to its end. It wakes every interval to see whether the caller has given up,
// since a process outside the child's group may still hold the write end.
void drain(int fd, std::string& into, Readers& readers) {
  char block[1 << 16];
  bool failed = false;
  while (!readers.stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failed = true;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    into.append(block, static_cast<std::size_t>(n));
  }
  readers.finish(failed);
}

// Waits out EINTR; the pid of the child, 0 while it runs, -1 with errno on failure.
pid_t wait_child(pid_t pid, int& status, int flags) {
  pid_t r;
  do r = ::waitpid(pid, &status, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

ChildExit child_exit(int status) {
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 0, 0};
}

// What a child may see of the agent's environment: where to find programs, files and its
// language. Everything else stays behind, the DeepSeek key and the source credentials first.
constexpr std::string_view kPassedVariables[] = {
    "PATH", "HOME", "TMPDIR", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TZ",
    "TESSDATA_PREFIX",            // tesseract's language data
    "DEVELOPER_DIR", "SDKROOT",   // swiftc's toolchain
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (std::string_view name : kPassedVariables) {
    bool overridden = false;
    for (const auto& [n, v] : extra) overridden = overridden || n == name;
    if (overridden) continue;
    if (const char* value = std::getenv(std::string(name).c_str())) env.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [n, v] : extra) env.push_back(n + "=" + v);
  return env;
}

// Everything the child does between fork and exec is prepared here, so the child calls only
// what is safe after a fork in a program with threads.
struct ChildLaunch {
  std::string path;  // the program, found on PATH
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::uint64_t address_space = 0;
};

// Starts the child as the leader of a new process group, its output on the pipes. fork and
// exec rather than posix_spawn, since only the child itself can lower its own limits before
// the program starts. 0, or the errno of the failed start.
int spawn_child(pid_t& pid, const ChildLaunch& launch, const Pipe& out, const Pipe& err) {
  int report[2];  // the child's errno when exec fails; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    // The agent ignores SIGPIPE, and an ignored signal stays ignored across exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.address_space != 0) {
      const rlimit as{static_cast<rlim_t>(launch.address_space), static_cast<rlim_t>(launch.address_space)};
      ::setrlimit(RLIMIT_AS, &as);
    }
    ::execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof child_errno)) return 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return child_errno;
}

AgentError run_error(std::string message) { return error_coded(ErrorCode::SourceCorrupt, std::move(message)); }

// "2", or "0.25" for a limit that is no whole number of seconds.
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

constexpr std::size_t kStderrTailBytes = 4096;

}  // namespace

AgentError tool_error(std::string message, std::string_view err) {
  AgentError e = run_error(std::move(message));
  std::size_t start = err.size() > kStderrTailBytes ? err.size() - kStderrTailBytes : 0;
  while (start < err.size() && (static_cast<unsigned char>(err[start]) & 0xC0) == 0x80) ++start;  // a whole character
  const std::string_view tail = trim(err.substr(start));
  if (tail.empty()) return e;
  JsonValue details = JsonValue::object();
  json_set(details, "stderr", utf8_lossy(tail));
  return error_with_details(std::move(e), std::move(details));
}

std::optional<std::string> find_program(std::string_view name) {
  auto runnable = [](const std::string& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) return std::string(name);  // exec says what is wrong with it
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return std::nullopt;
  std::string_view dirs(path);
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty PATH element means the current folder
    std::string candidate = dir + "/" + std::string(name);
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

AgentResult<RunOutput> run_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout, const RunLimits& limits) {
  const std::string name(program);
  const std::string unreadable = "无法读取 " + name + " 输出";
  // Close-on-exec, so the child keeps only the copies on 1 and 2 and no other tool it starts
  // inherits the agent's ends.
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(run_error(unreadable));
  out = {fds[0], fds[1]};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.close_read();
    out.close_write();
    return fail(run_error(unreadable));
  }
  err = {fds[0], fds[1]};

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(name);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<std::string> env = child_environment(limits.env);
  ChildLaunch launch;
  launch.address_space = limits.address_space;
  for (std::string& a : owned) launch.argv.push_back(a.data());
  launch.argv.push_back(nullptr);
  for (std::string& e : env) launch.envp.push_back(e.data());
  launch.envp.push_back(nullptr);

  pid_t pid = -1;
  const std::optional<std::string> found = find_program(name);
  int spawned = ENOENT;
  if (found) {
    launch.path = *found;
    spawned = spawn_child(pid, launch, out, err);
  }
  out.close_write();
  err.close_write();
  if (spawned != 0) {
    out.close_read();
    err.close_read();
    return fail(run_error("无法启动 " + name + "：" + system_error_text(errno_code(spawned))));
  }

  RunOutput result;
  Readers readers;
  std::thread out_reader, err_reader;
  bool readers_started = true;
  try {
    out_reader = std::thread(drain, out.read, std::ref(result.out), std::ref(readers));
    err_reader = std::thread(drain, err.read, std::ref(result.err), std::ref(readers));
  } catch (const std::system_error&) {
    readers_started = false;
  }

  const auto deadline = Clock::now() + timeout;
  int status = 0;
  bool reaped = false, timed_out = false;
  int wait_errno = 0;
  while (readers_started) {
    if (!reaped) {
      const pid_t r = wait_child(pid, status, WNOHANG);
      if (r < 0) {
        wait_errno = errno;
        break;
      }
      reaped = r == pid;
    }
    std::unique_lock lock(readers.mutex);
    if (reaped && readers.finished == 2) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    const auto step = readers.finished == 2 ? kExitingPollInterval : kPollInterval;
    readers.changed.wait_for(lock, std::min<Clock::duration>(step, deadline - now));
  }

  const bool gave_up = !readers_started || timed_out || wait_errno != 0;
  if (gave_up) {
    // The whole group: a script's own children hold the pipes too, and must not outlive it.
    ::kill(-pid, SIGKILL);
    if (!reaped) wait_child(pid, status, 0);
    readers.stop = true;
  }
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  out.close_read();
  err.close_read();

  if (!readers_started) return fail(run_error(unreadable));
  if (wait_errno != 0) return fail(run_error(name + " 执行失败：" + system_error_text(errno_code(wait_errno))));
  if (timed_out) return fail(tool_error(name + " 执行超时（" + seconds_text(timeout) + " 秒）", result.err));
  if (readers.failed) return fail(run_error(unreadable));
  result.exit = child_exit(status);
  return result;
}

}  // namespace la
