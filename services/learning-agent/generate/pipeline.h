// What a generation run does once the library is made: the work folder, the package and the
// app's bank, and the run summary the command line prints.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/json.h"
#include "generate/core/hooks.h"
#include "generate/driver.h"
#include "package/pack.h"

namespace la {

struct PackageTarget {
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> app_dir;  // the app folder of --emit app
  bool force = false;                            // an existing package may be replaced
};

// Renders the library, writes its work folder and package (and the app's bank when there is
// an app folder) and returns the run summary.
AgentResult<JsonValue> package_library(const GeneratedLibrary& gen, const PackageMeta& meta, const PackageTarget& target,
                                       HooksAdapter& adapter);

}  // namespace la
