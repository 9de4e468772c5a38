#include "package/unpack.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "base/crc32.h"
#include "base/files.h"
#include "base/util.h"
#include "package/pack.h"

namespace la {
namespace fs = std::filesystem;
namespace {

// A stored entry is copied through a block of this size.
constexpr std::size_t kCopyBlock = 256 * 1024;

bool folder_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

AgentError unreadable(const fs::path& zip, const std::error_code& ec) {
  return error_read("读取 ZIP 失败 " + path_text(zip), ec);
}

AgentError damaged(const std::string& reader_error) {
  return error_coded(ErrorCode::PackageInvalid, "无法读取 ZIP：" + reader_error);
}

// The archive read where its directory points. A failed read is kept aside, so that it is
// told as a read error (LA013) and not as damage to the archive.
struct ArchiveFile {
  FileReader file;
  std::error_code failure;

  Result<std::string, std::string> read(std::uint64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    auto got = file.read_at(at, bytes.data(), size);
    if (!got || *got != size) {
      failure = got ? std::make_error_code(std::errc::io_error) : got.error();
      return fail(std::string("读取失败"));
    }
    return bytes;
  }
};

// One stored entry copied block by block, its CRC-32 taken on the way; the file is put in place
// only when the checksum agrees.
AgentStatus copy_stored(ArchiveFile& archive, const ZipEntryPlace& e, FileWriter& into, std::string& block,
                        const fs::path& zip) {
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < e.compressed_size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), e.compressed_size - done));
    auto got = archive.file.read_at(e.offset + done, block.data(), n);
    if (!got) return fail(unreadable(zip, got.error()));
    if (*got != n) return fail(unreadable(zip, std::make_error_code(std::errc::io_error)));
    const std::string_view piece(block.data(), n);
    crc = crc32(piece, crc);
    if (auto s = into.write(piece); !s) return s;
    done += n;
  }
  if (std::string bad = zip_crc_error(e, crc); !bad.empty()) return fail(damaged(bad));
  return into.commit();
}

}  // namespace

AgentResult<std::size_t> unpack_zip(const fs::path& zip, const fs::path& out, bool force) {
  auto opened = FileReader::open(zip, {.regular_only = true});
  if (!opened) {
    std::error_code ec;
    const bool folder = opened.error() == std::errc::invalid_argument && fs::is_directory(zip, ec);
    return fail(unreadable(zip, folder ? std::make_error_code(std::errc::is_a_directory) : opened.error()));
  }
  ArchiveFile archive{std::move(*opened), {}};
  const ZipLimits limits;
  auto places = list_zip(archive.file.size(), [&](std::uint64_t at, std::size_t n) { return archive.read(at, n); },
                         limits);
  if (archive.failure) return fail(unreadable(zip, archive.failure));
  if (!places) return fail(damaged(places.error()));

  std::vector<std::string> roots = distinct_zip_roots(*places);
  if (roots.size() != 1)
    return fail(error_coded(ErrorCode::PackageInvalid, "ZIP 内应只有一个根目录，实际：" + join_strings(roots, ", ")));
  std::error_code ec;
  if (fs::exists(out, ec) && !force && folder_has_entries(out))
    return fail(error_new(ErrorCode::AlreadyExists, "输出目录已存在且非空：" + path_text(out), "加 --force 覆盖，或换一个 --out"));

  std::string block;
  std::uint64_t total = 0;
  std::size_t written = 0;
  for (const ZipEntryPlace& e : *places) {
    // list_zip has passed over folders, empty names and names with "..".
    const std::uint64_t room = limits.max_total_size - std::min(total, limits.max_total_size);
    auto file = FileWriter::open_below(out, e.name, 0644);
    if (!file) return fail(std::move(file).error());
    if (e.method == 0) {
      if (e.compressed_size > room) return fail(damaged(std::string(kZipTotalError)));
      if (block.empty()) block.resize(kCopyBlock);
      if (auto s = copy_stored(archive, e, *file, block, zip); !s) return fail(std::move(s).error());
      total += e.compressed_size;
    } else {
      auto compressed = archive.read(e.offset, static_cast<std::size_t>(e.compressed_size));
      if (!compressed) return fail(unreadable(zip, archive.failure));
      auto content = inflate_zip_entry(e, *compressed, room, limits);
      if (!content) return fail(damaged(content.error()));
      if (auto s = file->write(*content); !s) return fail(std::move(s).error());
      if (auto s = file->commit(); !s) return fail(std::move(s).error());
      total += content->size();
    }
    ++written;
  }
  return written;
}

}  // namespace la
