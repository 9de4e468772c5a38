#include "store/atomic_file.h"

#include <fcntl.h>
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
  // A fresh name for every file: two writers of one target never share a temporary file, and
  // mkostemp creates it exclusively (O_EXCL, mode 0600), so it never opens an existing file or link.
  std::string tmpl = temporary_template_for(target);
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  return TemporaryFile(target, tmpl, fd);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status TemporaryFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(system_text(errno));
  return done();
}

Status TemporaryFile::replace_target() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(system_text(errno));
  path_.clear();
  return done();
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
