// Reading a learning-library folder (or one file) for the page: every regular file as an import
// record {data: base64, path: relative with "/"}, within one size budget per call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace mirevol {

inline constexpr uint64_t kMaxImportBytes = uint64_t(256) << 20;  // 268,435,456: exactly this passes

inline constexpr char kImportMissingText[] = "路径不存在";
inline constexpr char kImportListFailedPrefix[] = "读取目录失败：";
inline constexpr char kImportTooLargeText[] = "学习库超过 256 MB，请拆分后再导入";

// The records in the order the files were taken (depth first, not sorted). Names that begin
// with "." and symbolic links inside the folder are left out. Any failure fails the whole call.
Result<nlohmann::json> read_import_path(const std::string& root);

// Adds the file's size to `total`, refuses the file when the total passes the budget (before
// reading it), then reads it and appends its record to `list`. A link at the last component of
// `path` is not followed: a file swapped for a link after the listing is not read.
Status push_import_file(const std::filesystem::path& path, const std::string& rel, nlohmann::json& list,
                        uint64_t& total);

}  // namespace mirevol
