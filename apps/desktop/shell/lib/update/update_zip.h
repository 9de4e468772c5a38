// Unpacking a downloaded update archive next to itself, to find the installer inside.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace mirevol {

inline constexpr uint64_t kMaxUpdateUnpackedBytes = uint64_t(2) << 30;  // 2 GiB: exactly this passes

inline constexpr char kUnzipFolderPrefix[] = "无法创建解压目录：";
inline constexpr char kUnzipOpenPrefix[] = "无法读取更新包：";
inline constexpr char kUnzipNotZipPrefix[] = "更新包不是有效的 ZIP：";
inline constexpr char kUnzipEntryPrefix[] = "解压失败：";
inline constexpr char kUnzipTooLargeText[] = "更新包解压后体积过大，已停止";
inline constexpr char kUnzipNoInstallerText[] = "更新包里没有找到 .exe / .msi 安装包";

// Stored and DEFLATE entries go into a fresh folder beside the archive, made private (0700) so
// that nothing else can plant a link in it: the archive's stem, or "<stem>-2"... when that name
// is taken. Entries with NUL, an absolute name or a ".." step are skipped. Both the declared
// sizes and the bytes actually inflated count against the 2 GiB bound: an entry that inflates
// past its declared size stops the unpacking. Answers the installer found (find_installer).
Result<std::filesystem::path> extract_update_zip(const std::filesystem::path& archive);

// The folder extract_update_zip unpacks into when the name is free: the archive's file name
// without its extension, or "Mirevol-update" when that is empty or not UTF-8.
std::filesystem::path update_unpack_folder(const std::filesystem::path& archive);

}  // namespace mirevol
