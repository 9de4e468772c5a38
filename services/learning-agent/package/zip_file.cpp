/*
 * Opens a ZIP on disk, lets list_zip find its entries through a callback that reads byte ranges,
 * and then serves such ranges to callers. Both read methods end in read_into, so a short read is
 * an error for the listing and for callers alike. Trouble with the file becomes a read error
 * naming the path, while an archive list_zip refuses becomes PackageInvalid.
 */
#include "package/zip_file.h"

#include <optional>

#include "base/util.h"

namespace la {
namespace fs = std::filesystem;
namespace {

AgentError unreadable(const fs::path& path, const std::error_code& ec) {
  return error_read("读取 ZIP 失败 " + path_text(path), ec);
}

}  // namespace

AgentError ZipFile::damaged(const std::string& reader_error) {
  return error_coded(ErrorCode::PackageInvalid, "无法读取 ZIP：" + reader_error);
}

AgentResult<ZipFile> ZipFile::open(const fs::path& path, const ZipLimits& limits) {
  auto opened = FileReader::open(path, {.regular_only = true});
  if (!opened) {
    std::error_code ec;
    // An invalid_argument for a path that is a directory is told as is_a_directory; every other
    // error passes through unchanged. Handing over ec keeps is_directory from throwing.
    const bool folder = opened.error() == std::errc::invalid_argument && fs::is_directory(path, ec);
    return fail(unreadable(path, folder ? std::make_error_code(std::errc::is_a_directory) : opened.error()));
  }
  ZipFile zip(path, std::move(*opened), limits);
  // A failed read is kept aside, so that it is told as a read error and not as damage.
  std::optional<AgentError> failure;
  auto listed = list_zip(zip.file_.size(), [&](std::uint64_t at, std::size_t n) -> Result<std::string, std::string> {
    auto bytes = zip.read(at, n);
    if (bytes) return std::move(*bytes);
    failure = std::move(bytes).error();
    return fail(std::string("读取失败"));
  }, limits);
  // Must come before the test of listed, which would tell a failed read as damage and lose its
  // error code.
  if (failure) return fail(std::move(*failure));
  if (!listed) return fail(damaged(listed.error()));
  zip.entries_ = std::move(*listed);
  return zip;
}

AgentStatus ZipFile::read_into(std::uint64_t at, char* into, std::size_t size) {
  auto got = file_.read_at(at, into, size);
  if (!got) return fail(unreadable(path_, got.error()));
  // Shorter only when the file shrank since it was opened.
  if (*got != size) return fail(unreadable(path_, std::make_error_code(std::errc::io_error)));
  return ok_status();
}

AgentResult<std::string> ZipFile::read(std::uint64_t at, std::size_t size) {
  std::string bytes(size, '\0');
  if (auto s = read_into(at, bytes.data(), size); !s) return fail(std::move(s).error());
  return bytes;
}

}  // namespace la
