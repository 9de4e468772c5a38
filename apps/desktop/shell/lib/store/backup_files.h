// Backup and export files the user saves: written only where the native save dialog pointed in
// this run (or, for a backup named by a bare file name, into the documents folder), through a
// temporary file and a rename, never through a symbolic link.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "store/saved_paths.h"
#include "util/result.h"

namespace mirevol {

inline constexpr char kBackupExtensionText[] = "备份文件必须是 .json 或 .jsonl";
inline constexpr char kBackupNameText[] = "备份文件名无效";
inline constexpr char kExportExtensionText[] = "不支持的导出文件格式";
inline constexpr char kNotChosenText[] = "只能保存到保存对话框选择的位置";
inline constexpr char kTargetIsLinkText[] = "目标文件是符号链接，不能写入";

using DocumentsDir = std::function<Result<std::filesystem::path>()>;

// An absolute path must be one the dialog answered; a relative one keeps only its file name,
// inside the documents folder. Answers the full path written.
Result<std::string> write_backup_file(const SavedPaths& saved, const DocumentsDir& documents, std::string_view path,
                                      std::string_view contents);

// The path must be one the dialog answered. Answers the path as given.
Result<std::string> write_export_file(const SavedPaths& saved, std::string_view path, std::string_view contents);

}  // namespace mirevol
