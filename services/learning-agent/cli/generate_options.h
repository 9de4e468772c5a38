// What `generate` and `interact` read from their command line: the settings with the options
// that override them, the generation request for the driver, what the run is to read, and the
// package metadata. Reading the options reads no file and makes no folder: the pipeline's
// resolve and extract stages do (generate/run_inputs.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/cli_options.h"
#include "base/error.h"
#include "generate/core/settings.h"
#include "generate/driver.h"
#include "generate/run_inputs.h"
#include "library/library_record.h"
#include "package/pack.h"

namespace la {

// What the number options are clamped to.
inline constexpr std::uint64_t kMaxPages = 30;
inline constexpr std::uint64_t kMaxDepth = 3;
inline constexpr std::uint64_t kMaxCases = 50;
inline constexpr std::uint64_t kMinSections = 2;
inline constexpr std::uint64_t kMaxSections = 24;

struct GenerateOptions {
  AgentSettings settings;
  GenerateRequest request;  // without its preset outline and sources, which the stages read
  RunInputs inputs;
  bool json_progress = false;
};

// Reads the options in the order the command applies them. Fails only on a metadata option
// that the manifest would refuse (LA012); every other refusal is the stages'.
AgentResult<GenerateOptions> read_generate_options(const CliOptions& o);

// The package metadata: the library's own values unless an option overrides them.
PackageMeta package_meta(const CliOptions& o, const LibraryRecord& library, std::string_view mode,
                         const AgentSettings& settings);

}  // namespace la
