// ZIP archives in memory: read_zip lists the entries of an archive (stored or DEFLATE),
// read_zip_views does so without copying stored entries out of the archive, write_zip builds
// an archive of stored entries.
#pragma once

#include <cstddef>
#include <cstdint>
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
Result<std::vector<ZipEntry>, std::string> read_zip(std::string_view bytes, const ZipLimits& limits = {});
// read_zip with stored entries left in the archive: the same entries, limits and errors. The
// limits still count stored bytes, so both readers accept exactly the same archives.
Result<std::vector<ZipEntryView>, std::string> read_zip_views(std::string_view bytes,
                                                              const ZipLimits& limits = {});
// The first entry read_zip_views would give under `name`, or none. Only that entry is
// inflated: the other entries' data is neither read nor checked, so a document can be taken
// out of an archive whose other parts are large or broken.
Result<std::optional<ZipEntryView>, std::string> read_zip_entry(std::string_view bytes, std::string_view name,
                                                                const ZipLimits& limits = {});

}  // namespace la
