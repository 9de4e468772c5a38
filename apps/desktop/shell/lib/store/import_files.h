// The files an import listing took, handed to the page as single-use tokens: the page fetches
// each file's bytes through the app's own scheme instead of receiving them in the command's
// answer, so no large reply crosses the bridge on the event loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/single_use_tokens.h"

namespace mirevol {

// Where a token's bytes are served, below the app origin.
inline constexpr std::string_view kImportFileRoute = "/import-file/";

// One file the listing took, and which file it was, so that a fetch opens that file and no other.
struct ListedFile {
  std::filesystem::path open_path;  // opened without following a link at its last component
  std::filesystem::path shown;      // the path named in error texts
  std::string rel;                  // its path relative to the root, with "/"
  uint64_t size = 0;                // as the file system reported it when listed
  dev_t dev = 0;
  ino_t ino = 0;
};

// Managed by the shell for the application's lifetime; the command keeps files in it on a worker
// thread and the scheme claims them on the event loop.
class ImportFiles : public SingleUseTokens<ListedFile> {};

// The token of a served path "/import-file/<token>", or nothing for any other path.
std::optional<std::string_view> import_token_of(std::string_view path);

// Opens a claimed file for reading: the same file as listed (device and inode), still a regular
// file, never through a link. The descriptor, or "读取 {path} 失败：{error}".
Result<int> open_listed_file(const ListedFile& file);

}  // namespace mirevol
