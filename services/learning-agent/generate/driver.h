// The generation driver: from the gathered sources to a complete library record, on the mock
// road or the model road, asking the hooks where the user has a say.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"
#include "generate/core/defaults.h"
#include "generate/core/hooks.h"
#include "base/json.h"
#include "library/library_record.h"
#include "generate/core/settings.h"

namespace la {

// What one run is asked to make.
struct GenerateRequest : RunSizes {
  std::optional<std::uint64_t> question_total;
  std::string topic;
  std::vector<SourceDocument> sources;  // in option order: --source, then --text
  std::vector<std::string> web_seeds;   // --url, then --seed
  std::optional<JsonValue> preset_outline;
  std::uint64_t per_section = kDefaultQuestionsPerSection;
  std::uint64_t case_total = kDefaultCaseTotal;
  bool web = false;
  bool mock = false;
};

// Sources below this many effective characters are left out (and noted).
inline constexpr std::size_t kMinSourceChars = 80;

struct GeneratedLibrary {
  std::string topic;
  LibraryRecord library;
  std::vector<SourceDocument> sources;  // the kept ones
  std::vector<std::uint64_t> source_chars;  // effective characters of each
  std::string mode;                     // "mock", "llm" or "llm+web"
  JsonValue quality;
  std::optional<JsonValue> web_report;
  std::optional<JsonValue> model_report;
};

AgentResult<GeneratedLibrary> generate_library(GenerateRequest request, const AgentSettings& settings,
                                               HooksAdapter& hooks);

}  // namespace la
