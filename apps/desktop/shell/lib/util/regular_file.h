// Reading a file the program did not just write: only a regular file, opened so that a FIFO or a
// device at its name never holds the open (O_NONBLOCK), and never more than a stated size. The
// store, the agent's run folder, the import road and the user's settings files all read so.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "util/result.h"
#include "util/unique_fd.h"

namespace mirevol {

inline constexpr char kNotRegularFileText[] = "不是普通文件";

// Whether a link at the file's own name is followed (a link in the folders above always is).
enum class LastLink { Follow, Refuse };

// An open regular file, closed when it goes.
class RegularFile {
 public:
  RegularFile(UniqueFd fd, const struct stat& st) : fd_(std::move(fd)), st_(st) {}

  int fd() const { return fd_.get(); }
  // Hands the descriptor over: this object no longer closes it.
  int release() { return fd_.release(); }
  const struct stat& status() const { return st_; }
  uint64_t size() const { return uint64_t(st_.st_size); }

 private:
  UniqueFd fd_;
  struct stat st_;
};

// What opening gave: the file, or why not. `error` is the errno of the failure (ENOENT: there is
// nothing at the name; ELOOP: a link where none is followed), or 0 when something other than a
// regular file is there.
struct RegularFileOpen {
  std::optional<RegularFile> file;
  int error = 0;

  bool missing() const { return !file && error == ENOENT; }
  // "不是普通文件" or the system's error text.
  std::string error_text() const;
};

// Opens `path` for reading, regular files only.
RegularFileOpen open_regular_file(const std::filesystem::path& path, LastLink links = LastLink::Follow);

// The text of the whole-file reads' size refusal: "文件超过 {limit}，不予读取".
std::string too_large_text(uint64_t max_bytes);

// The whole file, at most `max_bytes` (a file that grows past it while read is refused too);
// nothing when there is nothing at the name. Failures: "不是普通文件", the size refusal, or the
// system's error text.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                     LastLink links = LastLink::Follow);

}  // namespace mirevol
