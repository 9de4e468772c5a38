/*
 * Writes whole files through POSIX calls and turns errno into an AgentStatus. write_file_below
 * checks or creates each folder under the root, then hands the last part to write_file_nofollow,
 * whose open refuses a link there.
 */
#include "base/safe_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/util.h"

namespace la {
namespace fs = std::filesystem;

namespace {

AgentError write_error(const fs::path& path, int err) {
  return error_io("写入文件失败 " + path_text(path), std::error_code(err, std::generic_category()));
}

}  // namespace

AgentStatus write_file_nofollow(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    AgentStatus made = ensure_dir(path.parent_path());
    if (!made) return made;
  }
  // O_NOFOLLOW covers only the last component; links in earlier folders are followed here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(write_error(path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(write_error(path, err));
    }
    // A write may be short: 4 of 10 bytes taken leaves 6 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(write_error(path, errno));
  return ok_status();
}

AgentStatus write_file_below(const fs::path& root, const std::vector<std::string>& parts, std::string_view bytes) {
  if (parts.empty()) return fail(write_error(root, EISDIR));
  AgentStatus made = ensure_dir(root);
  if (!made) return made;
  fs::path target = root;
  for (const std::string& part : parts) target /= part;
  fs::path at = root;
  // For {a, b, c} this checks root/a and root/a/b, leaving c to the open.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (fs::is_symlink(st)) return fail(write_error(target, ELOOP));
    if (!fs::exists(st)) {
      // False with ec clear means the folder appeared meanwhile, which is no failure.
      if (!fs::create_directory(at, ec) && ec) return fail(error_io("创建目录失败 " + path_text(at), ec));
    } else if (!fs::is_directory(st)) {
      return fail(error_io("创建目录失败 " + path_text(at), std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return write_file_nofollow(at / parts.back(), bytes);
}

}  // namespace la
