// Collections: several packages in one ZIP with a collection.json ("plexa-collection/v1"),
// and the checks made on a collection as a whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "package/verify.h"

namespace la {

inline constexpr std::string_view kCollectionFormat = "plexa-collection/v1";

// A folder with something named collection.json in it, or a readable ZIP with one root that
// holds root/collection.json.
bool is_collection(const std::filesystem::path& path);

VerifyReport verify_collection(const std::filesystem::path& path, const VerifyOptions& options);

}  // namespace la
