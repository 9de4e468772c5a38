// The model road of a generation run: the DeepSeek model writes the outline, the questions,
// the cases and the knowledge plates; whatever a failed call leaves out is made up by the
// offline generator and counted in the quality report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "extract/mod.h"
#include "generate/core/defaults.h"
#include "generate/core/hooks.h"
#include "generate/core/offline.h"
#include "generate/model/model_questions.h"
#include "generate/core/settings.h"
#include "library/library_record.h"
#include "net/deepseek.h"

namespace la {

struct ModelRoadRequest {
  std::string topic;
  std::uint64_t per_section = kDefaultQuestionsPerSection;
  std::optional<std::uint64_t> question_total;
  std::uint64_t case_total = kDefaultCaseTotal;
  std::optional<JsonValue> preset_outline;
  std::optional<std::uint64_t> source_chars;  // effective characters of the sources, when already counted
};

struct ModelRoadResult {
  LibraryRecord library;
  JsonValue quality;
};

AgentResult<ModelRoadResult> llm_build_library(const ModelRoadRequest& request, const std::vector<SourceDocument>& sources,
                                               const AgentSettings& settings, LlmClient& client, HooksAdapter& hooks,
                                               const OfflineGenerator& offline);

// One call per chapter on parallel workers, then repairs, top-up and de-duplication.
void llm_generate_questions(const AgentSettings& settings, LlmClient& client, std::vector<ChapterRecord>& chapters,
                            std::string_view topic, const QuestionPlan& plan, bool total_given, JsonValue& report,
                            HooksAdapter& hooks, const OfflineGenerator& offline);
// Batches of at most 4 cases per chapter on parallel workers, then the mock fill-up.
void llm_generate_cases(const AgentSettings& settings, LlmClient& client, std::vector<ChapterRecord>& chapters,
                        std::string_view title, const JsonValue& excerpts, std::uint64_t case_total, JsonValue& report,
                        const OfflineGenerator& offline);
// The model's plates, or the offline ones; then every case is filed under a plate.
std::vector<PlateRecord> llm_generate_plates(const AgentSettings& settings, LlmClient& client,
                                             std::vector<ChapterRecord>& chapters, const JsonValue& excerpts,
                                             JsonValue& report, const OfflineGenerator& offline);

}  // namespace la
