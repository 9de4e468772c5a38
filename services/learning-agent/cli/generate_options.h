// What `generate` and `interact` read from their command line: the settings with the options
// that override them, the generation request for the driver, and the package metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli_options.h"
#include "base/error.h"
#include "extract/mod.h"
#include "base/json.h"
#include "library/library_record.h"
#include "package/pack.h"
#include "generate/core/defaults.h"
#include "generate/core/settings.h"

namespace la {

struct GenerateRequest {
  std::optional<std::uint64_t> question_total;
  std::string topic;
  std::vector<SourceDocument> sources;  // in option order: --source, then --text
  std::vector<std::string> web_seeds;   // --url, then --seed
  std::optional<JsonValue> preset_outline;
  std::uint64_t max_pages = kDefaultMaxPages;
  std::uint64_t max_depth = kDefaultMaxDepth;
  std::uint64_t per_section = kDefaultQuestionsPerSection;
  std::uint64_t max_sections = kDefaultMaxSections;
  std::uint64_t case_total = kDefaultCaseTotal;
  bool web = false;
  bool mock = false;
};

struct GenerateOptions {
  AgentSettings settings;
  GenerateRequest request;
  bool json_progress = false;
  std::optional<std::filesystem::path> app_dir;  // set only with --emit app
};

// Reads the options in the order the command applies them; creates the output folder. Fails
// on the first unusable option (LA012), unreadable source (its extraction error) or folder
// that cannot be made (LA013).
AgentResult<GenerateOptions> read_generate_options(const CliOptions& o);

// The package metadata: the library's own values unless an option overrides them.
PackageMeta package_meta(const CliOptions& o, const LibraryRecord& library, std::string_view mode,
                         const AgentSettings& settings);

}  // namespace la
