// Unpacking a package ZIP into a folder, entry by entry from the file: the archive is never
// held whole, and a stored entry (every entry of the ZIPs the agent writes) goes to its file in
// blocks, so memory stays small however large the archive. A DEFLATE entry is inflated whole,
// within the reader's per-entry bound.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/error.h"

namespace la {

// Writes every file entry of the ZIP at `zip` below `out`, keeping the names' folders (so the
// package's root folder too); the number of files written. Fails with LA013 when the file
// cannot be read, LA010 for an archive read_zip refuses (its damage named by the entry) or one
// without exactly one root folder, LA015 when `out` has entries and `force` is off, and with
// the writer's errors. Everything but the CRC-32 of each entry's content is checked before the
// first file is written; a file whose content fails its CRC-32 is not written, and the run ends
// there.
AgentResult<std::size_t> unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& out, bool force);

}  // namespace la
