// ZIP archives in memory: read_zip lists the entries of an archive (stored or DEFLATE),
// read_zip_views does so without copying stored entries out of the archive, write_zip builds
// an archive of stored entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace la {

struct ZipEntry {
  std::string name;  // UTF-8, "/" as the separator
  std::string data;
  bool operator==(const ZipEntry&) const = default;
};

// An entry of read_zip_views. A stored entry's bytes are left where they lie in the archive,
// which must outlive the entry; a DEFLATE entry owns its inflated bytes. data() picks one on
// each call rather than keeping a view of `inflated`, so moving an entry never leaves it
// pointing at the moved-from text.
struct ZipEntryView {
  std::string name;  // as in ZipEntry
  std::string_view stored;
  std::string inflated;
  bool deflated = false;
  std::string_view data() const { return deflated ? std::string_view(inflated) : stored; }
};

// Bounds that keep a small hostile archive from exhausting memory: entries may share
// their data, and DEFLATE expands up to a thousandfold.
struct ZipLimits {
  std::uint64_t max_total_size = std::uint64_t{1} << 30;  // all entries' contents together
  std::uint64_t max_entry_size = std::uint64_t{512} << 20;  // one inflated entry
  std::size_t max_entries = 100'000;  // central directory headers walked
};

// Stored entries in the given order. Names have "\" turned into "/" and leading "/"
// removed; an empty result or one containing ".." fails the whole call. What the format
// cannot hold (over 65,535 entries, a name over 65,535 bytes, sizes or offsets of 4 GiB or
// more) fails too, rather than being written truncated.
Result<std::string, std::string> write_zip(const std::vector<ZipEntry>& entries);

// What write_zip checks before it writes a byte, from each entry's name and size alone, so the
// 4 GiB bounds can be tried without 4 GiB of data: the names as stored and the archive's size,
// or write_zip's error.
struct ZipEntrySize {
  std::string_view name;
  std::uint64_t size = 0;
};
struct ZipLayout {
  std::vector<std::string> names;
  std::uint64_t size = 0;
};
Result<ZipLayout, std::string> plan_zip(const std::vector<ZipEntrySize>& entries);

// Entries in central directory order, skipping folders and names with "..". A name
// holding a NUL byte fails the call ("ZIP 条目名称非法：…"), since callers use names as paths.
// Damage is refused, never passed over: an entry whose local header is missing or cut
// ("ZIP 条目本地头损坏：…"), two entries whose headers or data share bytes ("ZIP 条目数据重叠：
// … 与 …", which would also let a small archive stand for many times its size), content
// whose CRC-32 is not the directory's ("ZIP 条目 CRC-32 校验失败：…").
Result<std::vector<ZipEntry>, std::string> read_zip(std::string_view bytes, const ZipLimits& limits = {});
// read_zip with stored entries left in the archive: the same entries, limits and errors. The
// limits still count stored bytes, so both readers accept exactly the same archives.
Result<std::vector<ZipEntryView>, std::string> read_zip_views(std::string_view bytes,
                                                              const ZipLimits& limits = {});
// read_zip_views an entry at a time: each entry goes to `take` before the next is inflated, so
// a caller that keeps only what it needs of each holds no more than one inflated entry besides.
// The same entries, limits and errors; on an error, the entries before it have been taken.
Result<Unit, std::string> visit_zip_views(std::string_view bytes, const std::function<void(ZipEntryView&&)>& take,
                                          const ZipLimits& limits = {});
// The first entry read_zip_views would give under `name`, or none. Only that entry is
// inflated: the other entries' data is neither read nor checked, so a document can be taken
// out of an archive whose other parts are large or broken.
Result<std::optional<ZipEntryView>, std::string> read_zip_entry(std::string_view bytes, std::string_view name,
                                                                const ZipLimits& limits = {});

// ---- Entry by entry, for archives not held in memory ------------------------------------

// Where an entry's content lies in its archive, as its central directory header and its local
// header place it.
struct ZipEntryPlace {
  std::string name;  // as in ZipEntry
  std::uint32_t method = 0;  // 0 (stored) or 8 (DEFLATE): list_zip refuses any other
  std::uint32_t crc = 0;     // the directory's CRC-32 of the content
  std::uint64_t offset = 0;  // of the entry's data, past its local header
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as claimed: only a size hint
};

// `size` bytes of the archive at `at`, which the caller has checked lie within it; or a text
// saying why they could not be read.
using ZipReadAt = std::function<Result<std::string, std::string>(std::uint64_t at, std::size_t size)>;

// The entries read_zip would give, in the same order and with the same checks, short of those
// that need the content (inflating, CRC-32, the total size): the archive is read only at its
// end record, central directory and local headers.
Result<std::vector<ZipEntryPlace>, std::string> list_zip(std::uint64_t archive_size, const ZipReadAt& read_at,
                                                         const ZipLimits& limits = {});
// The content of a listed DEFLATE entry from its `compressed_size` bytes, at most `room` bytes
// (what the archive's total leaves) and `limits.max_entry_size`, its CRC-32 checked: read_zip's
// errors.
Result<std::string, std::string> inflate_zip_entry(const ZipEntryPlace& entry, std::string_view compressed,
                                                   std::uint64_t room, const ZipLimits& limits = {});
// read_zip's error when the content's CRC-32 (`crc`) is not the directory's; empty when it is.
std::string zip_crc_error(const ZipEntryPlace& entry, std::uint32_t crc);
// read_zip's error for an archive whose entries together pass `limits.max_total_size`.
inline constexpr std::string_view kZipTotalError = "ZIP 解压总量超过上限";

}  // namespace la
