/*
 * Wraps POSIX descriptors in move-only owners for reading, writing and scratch data, and adds
 * helpers to create, remove and list folders. A read opens the descriptor, checks its type and
 * size there, then loops until the end of the file. A write runs open, any number of write calls,
 * then commit; a negative fd_ marks a writer that is finished, failed or moved from, and its
 * cleanup then does nothing. Low-level failures travel as std::error_code, while the writing and
 * folder functions turn them into AgentError with the path in the message.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/util.h"

namespace la {
namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return std::error_code(err, std::generic_category()); }

}  // namespace

// ---- Reading ----------------------------------------------------------------------------

Result<FileReader, std::error_code> FileReader::open(const fs::path& path, const ReadOptions& options) {
  // O_NONBLOCK keeps a FIFO from stalling open() where only regular files are wanted.
  const int flags = O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NONBLOCK : 0) |
                    (options.follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail(errno_code(errno));
  // Owns the descriptor from here on, so each early return below closes it.
  FileReader file(fd, 0, options.max_bytes);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_code(errno));
  if (options.regular_only && !S_ISREG(st.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  // A size of 0 stays 0, whether the file is empty or its size is unknown; read_all then relies on
  // its block reads alone.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > options.max_bytes) return fail(errno_code(EFBIG));
    file.size_ = static_cast<std::size_t>(st.st_size);
  }
  return file;
}

// The source is left with -1, so just one of the two destructors closes the descriptor.
FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), max_bytes_(other.max_bytes_) {}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, std::error_code> FileReader::read_into(char* into) {
  std::size_t got = 0;
  // Stops at the size seen at open even if the file has grown; a file that shrank gives a smaller
  // count. Reading starts at the current offset, so an earlier read_some shifts what arrives here.
  while (got < size_) {
    const ssize_t n = ::read(fd_, into + got, size_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_code(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::size_t, std::error_code> FileReader::read_some(char* into, std::size_t room) {
  while (true) {
    const ssize_t n = ::read(fd_, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno_code(errno));
  }
}

Result<std::string, std::error_code> FileReader::read_all() {
  std::string bytes;
  if (size_ > 0) {
    bytes.reserve(size_);
    // The order matters: reserve fixes the buffer, prefault works on that memory, and resize then
    // stays within the capacity without moving it.
    prefault(bytes.data(), size_);
    bytes.resize(size_);
  }
  // One read loop for both parts: the buffer's own room while it lasts, then a block at a
  // time, so a file of exactly the known size is never copied to a larger buffer.
  char block[1 << 16];
  std::size_t got = 0;
  // With size_ 10 and a file grown to 15 bytes, the first read fills the 10 directly, the next
  // brings 5 through the block, and the one after returns 0 and ends the loop. Once got equals
  // bytes.size() it stays so, and reads no longer go direct.
  while (true) {
    const bool direct = got < bytes.size();
    char* into = direct ? bytes.data() + got : block;
    const ssize_t n = ::read(fd_, into, direct ? bytes.size() - got : sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_code(errno));
    }
    if (n == 0) break;
    if (direct) {
      got += static_cast<std::size_t>(n);
    } else {
      // Only appended bytes need this test, since open already held size_ to the cap. It comes
      // before the append, so the text never outgrows max_bytes_.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes_) return fail(errno_code(EFBIG));
      bytes.append(block, static_cast<std::size_t>(n));
      got = bytes.size();
    }
  }
  // Cuts off the zero bytes left by resize when the file ended before its known size.
  bytes.resize(got);
  return bytes;
}

// pread takes its own offset, so calls here can be mixed with read_some. An offset past the end
// gives a count of 0, not an error.
Result<std::size_t, std::error_code> FileReader::read_at(std::uint64_t offset, char* into, std::size_t room) {
  std::size_t got = 0;
  while (got < room) {
    const ssize_t n = ::pread(fd_, into + got, room - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_code(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::string, std::error_code> read_file(const fs::path& path, const ReadOptions& options) {
  auto file = FileReader::open(path, options);
  if (!file) return fail(file.error());
  return file->read_all();
}

Result<std::string, std::error_code> read_regular_file(const fs::path& path) {
  auto bytes = read_file(path, {.regular_only = true});
  std::error_code ec;
  // The regular-file check reports a folder as EINVAL; looking at the path again separates it from
  // a FIFO or device. The ec overload keeps this second look from throwing.
  if (!bytes && bytes.error() == std::errc::invalid_argument && fs::is_directory(path, ec))
    return fail(errno_code(EISDIR));
  return bytes;
}

std::string read_cap_text(std::uint64_t cap) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30, kMiB = std::uint64_t{1} << 20;
  // The largest unit that divides the cap exactly is used, so nothing is rounded: 1.5 GiB reads as
  // 1536 MiB, and 1000 as 1000 bytes.
  if (cap % kGiB == 0) return "上限 " + std::to_string(cap / kGiB) + " GiB";
  if (cap % kMiB == 0) return "上限 " + std::to_string(cap / kMiB) + " MiB";
  return "上限 " + std::to_string(cap) + " 字节";
}

std::string read_error_text(const std::error_code& ec, std::uint64_t cap) {
  if (ec == std::errc::file_too_large) return "文件过大（" + read_cap_text(cap) + "）";
  return system_error_text(ec);
}

AgentError error_read(std::string_view context, const std::error_code& ec, std::uint64_t cap) {
  return error_coded(ErrorCode::IoFailed, std::string(context) + "：" + read_error_text(ec, cap));
}

AgentError error_not_a_file(const fs::path& path) {
  return error_coded(ErrorCode::PathNotFound, "不是文件：" + path_text(path));
}

// ---- Writing ----------------------------------------------------------------------------

namespace {

AgentError write_error(const fs::path& path, int err) {
  return error_io("写入文件失败 " + path_text(path), errno_code(err));
}

// A name no other writer uses: the process id tells runs apart, the counter calls.
fs::path temporary_beside(const fs::path& path) {
  // Shared by all threads of the process, hence atomic.
  static std::atomic<unsigned> counter{0};
  const std::string name = "." + file_name_string(path) + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  // Staying in the target's folder lets commit rename within one file system; rename cannot cross
  // to another.
  return path.has_parent_path() ? path.parent_path() / name : fs::path(name);
}

// Returns 0 or the errno of the failed write. A short write drops what was taken from the view and
// goes on with the rest.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

AgentResult<FileWriter> FileWriter::open(const fs::path& path, mode_t mode) {
  if (path.has_parent_path()) {
    AgentStatus made = ensure_dir(path.parent_path());
    if (!made) return fail(std::move(made).error());
  }
  struct stat st {};
  // rename() would replace a link rather than follow it; refusing it keeps one rule for
  // every write: a link the agent did not make is never written to or through.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(write_error(path, ELOOP));
  fs::path tmp = temporary_beside(path);
  // O_EXCL fails on a name already taken instead of opening it, so another file's content is never
  // truncated. The process umask still narrows `mode`.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(write_error(path, errno));
  return FileWriter(path, std::move(tmp), fd);
}

AgentResult<FileWriter> FileWriter::open_below(const fs::path& root, std::string_view rel, mode_t mode) {
  std::vector<std::string> parts;
  // For "a//b" the pieces are "a" and "b": the second slash sits at pos, so its empty piece is
  // skipped. pos ends one past rel.size(), which stops the loop.
  for (std::size_t pos = 0; pos <= rel.size();) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > pos) parts.emplace_back(rel.substr(pos, slash - pos));
    pos = slash + 1;
  }
  // A rel of "" or "/" names no file, only root itself.
  if (parts.empty()) return fail(write_error(root, EISDIR));
  AgentStatus made = ensure_dir(root);
  if (!made) return fail(std::move(made).error());
  fs::path target = root;
  for (const std::string& part : parts) target /= part;
  fs::path at = root;
  // Folders are checked and made one at a time because create_directories would pass through a
  // link on the way. The last piece is left to open, which makes its own link check.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (fs::is_symlink(st)) return fail(write_error(target, ELOOP));
    if (!fs::exists(st)) {
      // create_directory returns false with a clear ec when the folder has appeared since the
      // check; that is no failure.
      if (!fs::create_directory(at, ec) && ec) return fail(error_io("创建目录失败 " + path_text(at), ec));
    } else if (!fs::is_directory(st)) {
      return fail(error_io("创建目录失败 " + path_text(at), std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return open(at / parts.back(), mode);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(std::exchange(other.fd_, -1)) {}

FileWriter::~FileWriter() { discard(); }

void FileWriter::discard() {
  // After commit the descriptor is -1, so the destructor does not unlink anything.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

AgentStatus FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail(write_error(path_, EBADF));
  if (int err = write_all(fd_, bytes); err != 0) {
    // The temporary file goes at the first failed write; later write or commit calls answer EBADF,
    // and a partial file cannot be committed.
    discard();
    return fail(write_error(path_, err));
  }
  return ok_status();
}

AgentStatus FileWriter::commit() {
  if (fd_ < 0) return fail(write_error(path_, EBADF));
  // Flushing comes before the rename, so the target name is not given to data that failed to reach
  // the disk. Each later step keeps the first error.
  int err = ::fsync(fd_) != 0 ? errno : 0;
  // fd_ becomes -1 even when close fails, which turns discard into a no-op; the failure branch
  // below must therefore unlink the temporary file itself.
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp_.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp_.c_str());
    return fail(write_error(path_, err));
  }
  return ok_status();
}

namespace {

// Takes the opener's result, so write_file and write_file_below share one ending. The writer is
// owned here, and returning early destroys it.
AgentStatus write_whole(AgentResult<FileWriter> file, std::string_view bytes) {
  if (!file) return fail(std::move(file).error());
  if (auto s = file->write(bytes); !s) return s;
  return file->commit();
}

}  // namespace

AgentStatus write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  return write_whole(FileWriter::open(path, mode), bytes);
}

AgentStatus write_file_below(const fs::path& root, std::string_view rel, std::string_view bytes, mode_t mode) {
  return write_whole(FileWriter::open_below(root, rel, mode), bytes);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Holds the descriptor's number, so the path is good only while this object lives and has not been
// moved from.
fs::path ScratchFile::path() const {
#ifdef __linux__
  return "/proc/self/fd/" + std::to_string(fd_);  // opens the file anew, from its start
#else
  return "/dev/fd/" + std::to_string(fd_);
#endif
}

Result<ScratchFile, std::error_code> write_scratch_file(const fs::path& dir, const fs::path& name, std::string_view bytes) {
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without nameless files says so in one of these; anything else is a real failure.
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno_code(errno));
#endif
  // Also reached where O_TMPFILE is not defined, as fd is then still -1. Here `name` must be free
  // in `dir`: O_EXCL answers EEXIST otherwise.
  if (fd < 0) {
    const fs::path named = dir / name;
    fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_code(errno));
    // Gone from the folder before the first byte is in it.
    if (::unlink(named.c_str()) != 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(errno_code(err));
    }
  }
  // From here the destructor closes the descriptor on failure, which also frees the nameless file.
  ScratchFile file(fd);
  if (int err = write_all(fd, bytes); err != 0) return fail(errno_code(err));
  // Where /dev/fd shares the descriptor's offset, a reader must start at the beginning.
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(errno_code(errno));
  return file;
}

// ---- Folders ----------------------------------------------------------------------------

AgentStatus ensure_dir(const fs::path& dir) {
  std::error_code ec;
  // A directory that already exists leaves ec clear and counts as success.
  fs::create_directories(dir, ec);
  if (ec) return fail(error_io("创建目录失败 " + path_text(dir), ec));
  return ok_status();
}

AgentStatus make_fresh_dir(const fs::path& dir) {
  if (dir.has_parent_path()) {
    AgentStatus made = ensure_dir(dir.parent_path());
    if (!made) return made;
  }
  // Plain mkdir, because it fails with EEXIST where ensure_dir would accept the existing folder.
  if (::mkdir(dir.c_str(), 0777) != 0) return fail(error_io("创建目录失败 " + path_text(dir), errno_code(errno)));
  return ok_status();
}

void remove_path(const fs::path& path) {
  std::error_code ec;
  // status() follows links: a missing path and a dangling link both end here untouched.
  const fs::file_status target = fs::status(path, ec);
  if (ec || !fs::exists(target)) return;
  // `target` describes what a link points to, so a link to a folder looks like a directory; the
  // symlink test sends it to remove, which takes the link alone.
  if (fs::is_symlink(fs::symlink_status(path, ec)) || !fs::is_directory(target)) {
    fs::remove(path, ec);
    return;
  }
  fs::remove_all(path, ec);
}

namespace {

// Identifies a directory whatever path led to it. Inode numbers repeat across file systems, so the
// device is needed too.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

using FileList = std::vector<std::pair<fs::path, std::string>>;

// Names on this system are bytes; backslashes become "/" so the text reads as a
// relative path on every platform.
std::string relative_piece(const fs::path& name) {
  std::string text = path_text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// `ancestors` holds the directories on the current path, so a link back to one of them is
// not walked again (it would never end).
void walk(const fs::path& dir, const std::string& rel, std::vector<DirId>& ancestors, FileList& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename());
  }
  // Directory order is arbitrary; sorting makes the walk repeatable.
  std::sort(names.begin(), names.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (const fs::path& name : names) {
    const fs::path full = dir / name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) continue;  // dangling link or unreadable entry
    const std::string child_rel = rel.empty() ? relative_piece(name) : rel + "/" + relative_piece(name);
    if (S_ISDIR(st.st_mode)) {
      const DirId id{st.st_dev, st.st_ino};
      // Only the current chain is compared, so a folder reached by two separate links is listed
      // under both names.
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
      ancestors.push_back(id);
      walk(full, child_rel, ancestors, out);
      ancestors.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      out.emplace_back(full, child_rel);
    }
  }
}

}  // namespace

FileList list_files(const fs::path& dir) {
  FileList out;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  // Seeded with the start directory, so a link straight back to it is caught as well.
  std::vector<DirId> ancestors{{st.st_dev, st.st_ino}};
  walk(dir, "", ancestors, out);
  // The walk's order is not yet the order of the texts: it yields "a/x" before "a.txt", but '.'
  // sorts before '/'. Stability keeps the walk's order for equal texts, which replaced backslashes
  // can produce.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace la
