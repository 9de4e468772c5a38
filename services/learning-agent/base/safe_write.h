// Writing files below a folder without following symbolic links that are already there,
// so that an archive or an earlier run cannot redirect a write outside the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace la {

// Writes root/parts[0]/.../parts[n-1], creating the folders between. Fails (LA013) when one
// of those folders or the file itself is a symbolic link.
AgentStatus write_file_below(const std::filesystem::path& root, const std::vector<std::string>& parts,
                             std::string_view bytes);

// Creates or truncates a file in place; a symbolic link at the path is refused, not followed.
AgentStatus write_file_nofollow(const std::filesystem::path& path, std::string_view bytes);

}  // namespace la
