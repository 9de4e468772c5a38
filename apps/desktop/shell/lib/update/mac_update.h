// Installing a downloaded disk image on macOS: mount it privately, copy the application out,
// check its code signature against the running application's team, and start a fixed script
// that replaces /Applications/Mirevol.app once this process has ended. The system programs are
// named in MacTools and found on the search path, so that the whole road runs against stand-ins
// on any system; only macOS has the real ones.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/child_process.h"
#include "util/result.h"

namespace mirevol {

inline constexpr char kMacOnlyDmgText[] = "macOS 自动安装只支持 .dmg 更新包";
inline constexpr char kMacMountFolderPrefix[] = "无法创建挂载目录：";
inline constexpr char kMacNoHdiutilPrefix[] = "无法挂载磁盘映像：";
inline constexpr char kMacMountFailedText[] = "挂载磁盘映像失败，更新包可能已损坏";
inline constexpr char kMacNoBundleText[] = "磁盘映像里没有找到 Mirevol.app";
inline constexpr char kMacNoDittoPrefix[] = "复制 App 失败：";
inline constexpr char kMacCopyFailedText[] = "复制更新包失败";
inline constexpr char kMacSignatureText[] = "更新包的代码签名无法验证，已停止安装";
inline constexpr char kMacWriteScriptPrefix[] = "无法写入安装脚本：";
inline constexpr char kMacPrepareScriptPrefix[] = "无法准备安装脚本：";
inline constexpr char kMacStartScriptPrefix[] = "无法启动安装流程：";
inline constexpr char kMacNotOnThisSystemText[] = "macOS 自动安装只能在 macOS 上进行";

inline constexpr char kInstalledAppPath[] = "/Applications/Mirevol.app";

// The fixed install script. Its three values arrive as positional arguments (the process id,
// the staged copy, the disk image) and are quoted wherever they are used; no path of this
// installation is part of the text, nor of the AppleScript it hands to osascript.
extern const char kMacInstallScript[];

struct ToolRun {
  ExitStatus status;
  std::string output;  // standard output and standard error together
};

// The programs of the installation, each run from an argument vector.
struct MacTools {
  std::string hdiutil = "hdiutil";
  std::string ditto = "ditto";
  std::string xattr = "xattr";
  std::string codesign = "codesign";
  std::string sh = "/bin/sh";

  // Runs and waits; the failure text is the system's when the program cannot start.
  Result<ToolRun> run(const std::vector<std::string>& argv) const;
  // The signing team of a bundle as codesign reports it; empty when unsigned or unknown.
  std::string team_of(const std::filesystem::path& bundle) const;
  // The whole bundle verifies strictly and is signed by `team`, which must not be empty.
  bool signed_by_team(const std::filesystem::path& bundle, std::string_view team) const;
};

struct MacInstall {
  MacTools tools;
  pid_t pid;                            // this process: the script waits for it to end
  std::filesystem::path temp_dir;       // the process's temporary folder
  std::filesystem::path running_app;    // the bundle of the running application
};

// The bundle to install from a mounted image: Mirevol.app, else the first "*.app" listed.
std::optional<std::filesystem::path> choose_bundle(const std::filesystem::path& mounted);

// Everything up to the start of the script; the image must be a .dmg in the downloads folder.
Status install_update_mac_impl(std::string_view path, const Result<std::filesystem::path>& downloads,
                               const MacInstall& how);

}  // namespace mirevol
