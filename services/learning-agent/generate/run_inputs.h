// The first two stages of a generation run, before the driver: resolve makes the output
// folder and reads the preset outline, extract reads every source. The command line hands
// over what it was asked, as given; nothing of it has been read or made before these stages,
// and the driver's "extract" progress line follows them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "generate/core/settings.h"
#include "generate/driver.h"

namespace la {

// What a run reads and where it writes the app's bank, as the command line named them.
struct RunInputs {
  bool emit_app = false;                         // --emit app
  std::optional<std::filesystem::path> app_dir;  // --app-dir when not blank, only with --emit app
  std::optional<std::string> outline_path;       // --outline
  std::vector<std::string> sources;              // --source values: file paths or web addresses
  std::vector<std::string> texts;                // --text values
};

// Resolves and extracts into the request (its preset outline, then its sources: --source in
// order, then --text). The refusals come in the order the steps run: the output folder
// (LA013), --emit app without a folder (LA012), the outline file, an address with user
// information among the sources or the request's seeds (LA005), the first source that cannot
// be read, and last a question total the cases take whole (LA012): after the sources, so that
// a run with both faults is refused for the source.
AgentResult<GenerateRequest> resolve_and_extract(GenerateRequest request, const RunInputs& inputs,
                                                 const AgentSettings& settings);

}  // namespace la
