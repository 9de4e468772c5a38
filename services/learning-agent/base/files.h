// The agent's one file reader and one file writer, and the folder helpers around them. Every
// file the agent writes goes through write_file: a temporary file beside the target, written,
// flushed to disk and renamed over it, so a reader never sees half a file and a failed write
// leaves the old one whole. Nothing is written through a symbolic link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace la {

// ---- Reading ----------------------------------------------------------------------------

// Larger files are refused (EFBIG) rather than read into memory. It is the bound a ZIP's
// whole inflated content has (ZipLimits): a package larger than that could not be read back
// from its archive, and no source comes near it. Devices and sparse files claim far more.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 30;

// Both checks are made on the open descriptor, so a link or FIFO swapped in after a listing
// is still refused.
struct ReadOptions {
  bool regular_only = false;  // anything but a regular file is EINVAL
  bool follow_links = true;   // false: a link as the last component is ELOOP
  std::uint64_t max_bytes = kMaxReadBytes;
};

// A file opened to be read whole.
class FileReader {
 public:
  static Result<FileReader, std::error_code> open(const std::filesystem::path& path, const ReadOptions& options = {});
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();

  // The size fstat told for a regular file (0 for others).
  std::size_t size() const { return size_; }
  // Fills `into`, which has room for size() bytes; the number of bytes read. What is read is
  // a snapshot of the size seen at open.
  Result<std::size_t, std::error_code> read_into(char* into);
  // One read of at most `room` bytes at the current offset; 0 at the end of the file. For
  // reading in blocks: the caller keeps to a size cap of its own.
  Result<std::size_t, std::error_code> read_some(char* into, std::size_t room);
  // The known size read straight into a buffer mapped in ahead, then whatever follows (a file
  // still growing, or one whose size the system does not know), up to the size cap.
  Result<std::string, std::error_code> read_all();
  // Up to `room` bytes at `offset`, leaving the read_some offset alone; fewer only at the end
  // of the file. For reading an archive piece by piece where its directory points.
  Result<std::size_t, std::error_code> read_at(std::uint64_t offset, char* into, std::size_t room);

 private:
  FileReader(int fd, std::size_t size, std::uint64_t max_bytes) : fd_(fd), size_(size), max_bytes_(max_bytes) {}
  int fd_;
  std::size_t size_;
  std::uint64_t max_bytes_;
};

Result<std::string, std::error_code> read_file(const std::filesystem::path& path, const ReadOptions& options = {});
// read_file of a regular file only, for a file a command is given: a FIFO or device is
// EINVAL without blocking or reading, and a folder EISDIR, as reading it would fail.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path);

// The text of a failed read as users see it: the system's text, except for a file over the
// cap it was read with, which says so and names the cap: "文件过大（上限 1 GiB）".
std::string read_error_text(const std::error_code& ec, std::uint64_t cap = kMaxReadBytes);
// "上限 1 GiB" ("上限 256 MiB" for a cap below a GiB), for other texts about the cap.
std::string read_cap_text(std::uint64_t cap = kMaxReadBytes);
// LA013 for a failed read: "{context}：{read_error_text}".
AgentError error_read(std::string_view context, const std::error_code& ec, std::uint64_t cap = kMaxReadBytes);
// LA004 "不是文件：{path}": what a file option answers for a folder, FIFO or device.
AgentError error_not_a_file(const std::filesystem::path& path);

// ---- Writing ----------------------------------------------------------------------------

// Creates the parent folders, then replaces the file atomically. A symbolic link at the path
// is refused, never followed. Fails as "写入文件失败 {path}：{system text}" (or ensure_dir's
// error); the old file, if any, is then unchanged.
AgentStatus write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Writes root/rel with write_file, rel's "/"-separated pieces (empty ones skipped) naming the
// folders between, which are created. Fails (LA013) when one of those folders or the file
// itself is a symbolic link, so an archive or an earlier run cannot redirect a write outside
// root.
AgentStatus write_file_below(const std::filesystem::path& root, std::string_view rel, std::string_view bytes,
                             mode_t mode = 0666);

// write_file for bytes that come in pieces, so that a large file need not be held whole: the
// pieces go to the temporary file, and commit() puts it in place as write_file does. Until
// then nothing is at the path; a writer dropped without commit() removes its temporary file.
// Fails with write_file's errors.
class FileWriter {
 public:
  static AgentResult<FileWriter> open(const std::filesystem::path& path, mode_t mode = 0666);
  // write_file_below's rules for the path: root/rel, no link on the way.
  static AgentResult<FileWriter> open_below(const std::filesystem::path& root, std::string_view rel,
                                            mode_t mode = 0666);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();

  AgentStatus write(std::string_view bytes);
  // Flushed to disk, closed and renamed over the path.
  AgentStatus commit();

 private:
  FileWriter(std::filesystem::path path, std::filesystem::path tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  void discard();
  std::filesystem::path path_, tmp_;
  int fd_;
};

// A file with no name in any folder, for bytes that must be read back as a file once and
// never outlive the process: it goes with its last descriptor, so no stop (SIGKILL included)
// can leave it behind.
class ScratchFile {
 public:
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();
  // A path that opens this file while it lives ("/proc/self/fd/{n}").
  std::filesystem::path path() const;

 private:
  friend Result<ScratchFile, std::error_code> write_scratch_file(const std::filesystem::path&, const std::filesystem::path&,
                                                                std::string_view);
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_;
};

// Writes `bytes` to a new scratch file in `dir`: opened nameless (O_TMPFILE) where the file
// system has that, else created exclusively (never through a link) as dir/name and unlinked
// before the first byte is written. Private to this user (0600).
Result<ScratchFile, std::error_code> write_scratch_file(const std::filesystem::path& dir, const std::filesystem::path& name,
                                                        std::string_view bytes);

// ---- Folders ----------------------------------------------------------------------------

// Creates the directory and its missing parents. Fails as "创建目录失败 {path}：{system text}".
AgentStatus ensure_dir(const std::filesystem::path& dir);
// Creates a fresh directory; one already there (a link included) is an error, so what is
// written below it afterwards lands in a folder this run made.
AgentStatus make_fresh_dir(const std::filesystem::path& dir);
// Removes a file, a directory tree or a symbolic link itself (never its target); a missing
// path or a dangling link is left alone. Errors are ignored.
void remove_path(const std::filesystem::path& path);
// The regular files below a directory, links followed, as (path, relative text with "/"),
// sorted by the relative text bytewise. An unreadable directory contributes nothing.
std::vector<std::pair<std::filesystem::path, std::string>> list_files(const std::filesystem::path& dir);

}  // namespace la
