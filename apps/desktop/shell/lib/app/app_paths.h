// Where the application keeps its files on Linux, from the XDG variables.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace mirevol {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when the variable is unset or not
// an absolute path (as the XDG rules ask).
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Where the single-instance lock and socket live: the application data folder itself, so that
// one data folder has one running instance, whatever XDG_RUNTIME_DIR each launch was given.
Result<std::filesystem::path> instance_dir(std::string_view identifier);

// The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else the XDG_DOCUMENTS_DIR line
// of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Documents. It may not exist yet.
Result<std::filesystem::path> documents_dir();

// The user's downloads folder, the same way from XDG_DOWNLOAD_DIR, else ~/Downloads.
Result<std::filesystem::path> downloads_dir();

}  // namespace mirevol
