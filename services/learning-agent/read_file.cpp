/*
 * Reads a whole file into a string with POSIX calls, giving back errno as an error code when
 * opening or reading fails.
 */
#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace la {

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  std::string bytes;
  // The size only guides the reservation: the loop runs until read returns 0, so a failed fstat, a
  // pipe or a growing file costs regrowth, not bytes.
  struct stat st {};
  // Reserve the size up front so a large file is read without regrowing.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return fail(ec);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace la
