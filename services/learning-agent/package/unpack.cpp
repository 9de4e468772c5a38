/*
 * Turns an archive into files on disk, after the refusals that need no entry content: an
 * unreadable archive, a root count other than one, an occupied output folder. unpack_zip walks the
 * entries ZipFile::open has listed and opens one FileWriter per entry; copy_stored or
 * write_inflated then moves the bytes and commits the file. The running total shrinks the room
 * left for later entries. The first failure ends the loop, and files committed before it stay in
 * place.
 */
#include "package/unpack.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/util.h"
#include "package/pack.h"
#include "package/zip_file.h"

namespace la {
namespace fs = std::filesystem;
namespace {

// A stored entry is copied through a block of this size.
constexpr std::size_t kCopyBlock = 256 * 1024;

// A path that cannot be listed, such as a missing one, sets ec and counts as having no entries.
bool folder_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

// One stored entry copied block by block, its CRC-32 taken on the way; the file is put in place
// only when the checksum agrees.
AgentStatus copy_stored(ZipFile& zip, const ZipEntryPlace& e, FileWriter& into, std::string& block) {
  // crc32 continues from the value passed in, so the result after the last block covers the whole
  // entry. An entry of 600 KiB passes through as blocks of 256, 256 and 88 KiB; an empty one skips
  // the loop and keeps 0.
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < e.compressed_size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), e.compressed_size - done));
    if (auto s = zip.read_into(e.offset + done, block.data(), n); !s) return s;
    const std::string_view piece(block.data(), n);
    crc = crc32(piece, crc);
    if (auto s = into.write(piece); !s) return s;
    done += n;
  }
  if (std::string bad = zip_crc_error(e, crc); !bad.empty()) return fail(ZipFile::damaged(bad));
  return into.commit();
}

// One DEFLATE entry inflated whole (within the reader's per-entry bound) and written.
AgentStatus write_inflated(ZipFile& zip, const ZipEntryPlace& e, FileWriter& into, std::uint64_t room,
                           std::uint64_t& size) {
  auto compressed = zip.read(e.offset, static_cast<std::size_t>(e.compressed_size));
  if (!compressed) return fail(std::move(compressed).error());
  auto content = inflate_zip_entry(e, *compressed, room, zip.limits());
  if (!content) return fail(ZipFile::damaged(content.error()));
  size = content->size();
  if (auto s = into.write(*content); !s) return s;
  return into.commit();
}

}  // namespace

AgentResult<std::size_t> unpack_zip(const fs::path& path, const fs::path& out, bool force) {
  auto zip = ZipFile::open(path);
  if (!zip) return fail(std::move(zip).error());
  std::vector<std::string> roots = distinct_zip_roots(zip->entries());
  if (roots.size() != 1)
    return fail(error_coded(ErrorCode::PackageInvalid, "ZIP 内应只有一个根目录，实际：" + join_strings(roots, ", ")));
  std::error_code ec;
  if (fs::exists(out, ec) && !force && folder_has_entries(out))
    return fail(error_new(ErrorCode::AlreadyExists, "输出目录已存在且非空：" + path_text(out), "加 --force 覆盖，或换一个 --out"));

  std::string block;
  std::uint64_t total = 0;
  std::size_t written = 0;
  const std::uint64_t max_total = zip->limits().max_total_size;
  // list_zip has passed over folders, empty names and names with "..".
  for (const ZipEntryPlace& e : zip->entries()) {
    // min keeps the unsigned subtraction from wrapping. With a limit of 100 bytes and 70 written,
    // this entry may take 30.
    const std::uint64_t room = max_total - std::min(total, max_total);
    auto file = FileWriter::open_below(out, e.name, 0644);
    if (!file) return fail(std::move(file).error());
    if (e.method == 0) {
      if (e.compressed_size > room) return fail(ZipFile::damaged(std::string(kZipTotalError)));
      // Allocated for the first stored entry and reused by later ones. copy_stored needs a
      // non-empty block, or its loop would not advance.
      if (block.empty()) block.resize(kCopyBlock);
      if (auto s = copy_stored(*zip, e, *file, block); !s) return fail(std::move(s).error());
      total += e.compressed_size;
    } else {
      std::uint64_t size = 0;
      if (auto s = write_inflated(*zip, e, *file, room, size); !s) return fail(std::move(s).error());
      total += size;
    }
    ++written;
  }
  return written;
}

}  // namespace la
