// Running a piece of a test in a child process with a time bound (and, outside the sanitizer
// builds, a memory bound): a read that never ends or grows without bound then fails its test
// within seconds instead of hanging the suite or filling the machine.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// GCC names its sanitizers with macros, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIREVOL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIREVOL_TEST_SANITIZED 1
#endif
#endif

namespace mirevol::shelltest {

// What `work` answered, or "timed out" / "ended by signal N" / "ended with status N".
inline std::string in_bounded_child(const std::function<std::string()>& work, unsigned seconds = 10) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
#ifndef MIREVOL_TEST_SANITIZED
    // The sanitizers reserve terabytes of address space: only a release build is bounded so.
    const rlimit memory{rlim_t(1) << 30, rlim_t(1) << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    ::alarm(seconds);
    std::string out;
    try {
      out = work();
    } catch (const std::exception& e) {
      out = std::string("threw ") + e.what();
    }
    for (size_t off = 0; off < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) continue;
    got.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "timed out" : "ended by signal " + std::to_string(WTERMSIG(status));
  }
  if (WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return got;
}

}  // namespace mirevol::shelltest
