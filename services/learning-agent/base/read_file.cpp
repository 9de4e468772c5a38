#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/util.h"

namespace la {

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  std::string bytes;
  struct stat st {};
  // The size fstat tells is read straight into the buffer, mapped in ahead; anything past it
  // (a file still growing, or one whose size the system does not know) is appended after.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    bytes.reserve(size);
    prefault(bytes.data(), size);
    bytes.resize(size);
  }
  // One read loop for both parts: the buffer's own room while it lasts, then a block at a
  // time, so a file of exactly the known size is never copied to a larger buffer.
  char block[1 << 16];
  std::size_t got = 0;
  while (true) {
    const bool direct = got < bytes.size();
    char* into = direct ? bytes.data() + got : block;
    ssize_t n = ::read(fd, into, direct ? bytes.size() - got : sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return fail(ec);
    }
    if (n == 0) break;
    if (direct) {
      got += static_cast<std::size_t>(n);
    } else {
      bytes.append(block, static_cast<std::size_t>(n));
      got = bytes.size();
    }
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace la
