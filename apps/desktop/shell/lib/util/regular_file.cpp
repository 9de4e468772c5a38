/*
 * Opens a path for reading only if a regular file is there, and reads such a file whole within a
 * byte limit. read_regular_file builds on open_regular_file, turning a missing file into an empty
 * optional and other failures into error text. The limit is tested on the size at opening and
 * again while reading.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mirevol {

std::string RegularFileOpen::error_text() const {
  if (file) return {};
  return error == 0 ? std::string(kNotRegularFileText) : std::string(std::strerror(error));
}

RegularFileOpen open_regular_file(const std::filesystem::path& path, LastLink links) {
  RegularFileOpen out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for good. Reads of a
  // regular file ignore it.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == LastLink::Refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    out.error = errno;
    return out;
  }
  // Asking the descriptor, not the path, ties the check to the very file that was opened, even if
  // the name is replaced meanwhile.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    return out;
  }
  // No file with error still 0 is how error_text recognises something that is not a regular file.
  if (!S_ISREG(st.st_mode)) return out;
  out.file.emplace(std::move(fd), st);
  return out;
}

std::string too_large_text(uint64_t max_bytes) {
  // Whole multiples of 1,048,576 are shown in MiB: 268,435,456 gives "256 MiB", while 1000 stays
  // in bytes.
  const std::string limit = max_bytes % (1 << 20) == 0 ? std::to_string(max_bytes >> 20) + " MiB"
                                                       : std::to_string(max_bytes) + " 字节";
  return "文件超过 " + limit + "，不予读取";
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                     LastLink links) {
  auto opened = open_regular_file(path, links);
  if (opened.missing()) return std::optional<std::string>{};
  if (!opened.file) return fail(opened.error_text());
  const RegularFile& file = *opened.file;
  if (file.size() > max_bytes) return fail(too_large_text(max_bytes));
  std::string text;
  text.reserve(size_t(file.size()));
  char buf[1 << 16];
  for (;;) {
    // One byte past the bound is enough to know a growing file went over it.
    const uint64_t room = max_bytes - std::min<uint64_t>(text.size(), max_bytes) + 1;
    // With a limit of 100 and 40 bytes held, at most 61 are asked for; at exactly 100, one more
    // byte tells the end from growth.
    const ssize_t n = ::read(file.fd(), buf, size_t(std::min<uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
    if (text.size() > max_bytes) return fail(too_large_text(max_bytes));
  }
  return std::optional<std::string>{std::move(text)};
}

}  // namespace mirevol
