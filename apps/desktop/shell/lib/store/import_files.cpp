#include "store/import_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/random_token.h"
#include "util/utf8.h"

namespace mirevol {

std::string ImportFiles::keep(ListedFile file) {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string token = random_token();
    if (files_.emplace(token, std::move(file)).second) return token;
  }
}

std::optional<ListedFile> ImportFiles::claim(std::string_view token) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(std::string(token));
  if (it == files_.end()) return std::nullopt;
  ListedFile file = std::move(it->second);
  files_.erase(it);
  return file;
}

size_t ImportFiles::waiting() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

std::optional<std::string_view> import_token_of(std::string_view path) {
  const std::string_view token = token_after(path, kImportFileRoute);
  if (token.empty()) return std::nullopt;
  return token;
}

Result<int> open_listed_file(const ListedFile& file) {
  const auto failed = [&](int err) {
    return fail("读取 " + to_utf8_lossy(file.shown.string()) + " 失败：" + std::strerror(err));
  };
  // O_NONBLOCK: a file swapped for a FIFO must not hold the reader; reads of regular files ignore it.
  const int fd = ::open(file.open_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != file.dev || st.st_ino != file.ino) {
    ::close(fd);
    return failed(ENOENT);
  }
  return fd;
}

}  // namespace mirevol
