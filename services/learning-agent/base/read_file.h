// Reading a whole file, with the system's error on failure.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"

namespace la {

Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace la
