/*
 * Pushes text to a file descriptor until nothing is left, holding one mutex for both streams. A
 * failed write ends the process from inside that lock.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "base/error.h"

namespace la {
namespace {

std::mutex& stream_lock() {
  static std::mutex m;
  return m;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than offered, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

[[noreturn]] void die_on_write_failure(int fd) {
  // Written directly, since the caller already holds the stream lock and err_write would wait on
  // it forever.
  if (fd != STDERR_FILENO) write_all(STDERR_FILENO, "mirevol-agent: 无法写入标准输出\n");
  _exit(kExitWriteFailure);
}

void locked_write(int fd, std::string_view text) {
  std::lock_guard<std::mutex> hold(stream_lock());
  if (!write_all(fd, text)) die_on_write_failure(fd);
}

}  // namespace

void out_write(std::string_view text) { locked_write(STDOUT_FILENO, text); }
void err_write(std::string_view text) { locked_write(STDERR_FILENO, text); }

void output_init() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace la
