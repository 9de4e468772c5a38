#include "store/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace mirevol::store {
namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

std::atomic<SyncCall> sync_call{::fsync};

// Some file systems cannot sync a folder (EINVAL); nothing more can be done there.
Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  const int synced = sync_call.load()(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0 && err != EINVAL) return fail(system_text(err));
  return done();
}

Status write_all(int fd, std::string_view contents) {
  size_t off = 0;
  while (off < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    off += size_t(n);
  }
  return done();
}

}  // namespace

std::string temporary_template_for(const fs::path& target) {
  return (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& target) {
  for (;;) {
    // A fresh name for every file: two writers of one target never share a temporary file, and
    // mkostemp creates it exclusively (O_EXCL, mode 0600), so it never opens an existing file or link.
    std::string tmpl = temporary_template_for(target);
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    // The lock belongs to the open file description, which a duplicate keeps after `fd` is closed.
    const int lock_fd = ::dup(fd);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0) {
      const int err = errno;
      if (lock_fd >= 0) ::close(lock_fd);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return fail(system_text(err));
    }
    // Between mkostemp and the lock another write's clean-up may have taken the file for an
    // abandoned one and removed it; then the name no longer leads to it, and a new one is made.
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::lstat(tmpl.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
      return TemporaryFile(target, tmpl, fd, lock_fd);
    }
    ::close(lock_fd);
    ::close(fd);
  }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  // Removed before the lock goes, so no clean-up ever finds it unlocked.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status TemporaryFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(system_text(errno));
  return done();
}

Status TemporaryFile::replace_target() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(system_text(errno));
  path_.clear();
  ::close(std::exchange(lock_fd_, -1));
  remove_abandoned_temporaries(target_);
  return done();
}

int remove_abandoned_temporaries(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const std::string prefix = "." + target.filename().string() + ".";
  constexpr size_t kRandomPart = 6;  // mkostemp's XXXXXX
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart) continue;
    const fs::path path = folder / std::string(name);
    // Only a regular file is taken; O_NONBLOCK so that a FIFO planted at such a name holds nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A living writer holds its lock until its file is renamed or removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

Status write_atomic(const fs::path& target, std::string_view contents, const std::function<void()>& before_rename) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto file = TemporaryFile::create(target);
  if (!file) return fail(file.error());
  Status wrote = write_all(file->fd(), contents);
  // The rename must not publish a file whose data is still only in the page cache.
  if (wrote && sync_call.load()(file->fd()) != 0) wrote = fail(system_text(errno));
  if (auto closed = file->close(); !closed && wrote) wrote = closed;
  if (!wrote) return wrote;
  if (before_rename) before_rename();
  if (auto replaced = file->replace_target(); !replaced) return replaced;
  // The new name is an entry of the folder: until the folder is synced a crash may lose it.
  return sync_folder(target.parent_path());
}

void set_sync_call(SyncCall sync) { sync_call.store(sync ? sync : ::fsync); }

}  // namespace mirevol::store
