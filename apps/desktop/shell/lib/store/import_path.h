// Reading a learning-library folder (or one file) for the page: every regular file as an import
// record {path: relative with "/", url: where the page fetches its bytes}, within one size budget
// per call. The bytes never travel in the answer: each url holds a single-use token (import_files.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/import_files.h"
#include "util/result.h"

namespace mirevol {

inline constexpr uint64_t kMaxImportBytes = uint64_t(256) << 20;  // 268,435,456: exactly this passes

inline constexpr char kImportMissingText[] = "路径不存在";
// A relative root would be read from the program's working folder, which no one chose.
inline constexpr char kImportRelativeText[] = "导入路径必须是完整路径（以 / 开头）";
inline constexpr char kImportListFailedPrefix[] = "读取目录失败：";
inline constexpr char kImportTooLargeText[] = "学习库超过 256 MB，请拆分后再导入";

// The files in the order they were taken (depth first, not sorted). Names that begin with "."
// and symbolic links inside the folder are left out. Any failure fails the whole call. No byte
// of a file is read: each is opened once to see that it can be, and which file it is.
Result<std::vector<ListedFile>> list_import_path(const std::string& root);

// The listing as records {path, url}, each file kept in `files` under its own token; on a
// failure no token is handed out.
Result<nlohmann::json> read_import_path(const std::string& root, ImportFiles& files);

// Opens the file, adds its size to `total`, refuses the file when the total passes the budget,
// and appends it to `list`. A link at the last component of `path` is not followed: a file
// swapped for a link after the listing is not taken.
Status push_import_file(const std::filesystem::path& path, const std::string& rel, std::vector<ListedFile>& list,
                        uint64_t& total);

}  // namespace mirevol
