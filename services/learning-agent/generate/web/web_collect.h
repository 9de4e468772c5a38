// The web road of generation: pages about the topic found with DeepSeek's search tool (or
// from the learner's seed addresses), read with its fetch tool, kept when long enough,
// relevant and no near-copy, with the best three links of each kept page followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "extract/mod.h"
#include "generate/core/settings.h"

namespace la {

struct WebCollected {
  std::vector<SourceDocument> documents;  // kind "web", method "deepseek-fetch"
  JsonValue report;                       // {topic, search, requested, accepted, rejected, tools}
};

// SourceNotAllowed when a seed holds user information ("https://u:pw@h/"): such an address is
// never handed to the fetch tool, another party, nor printed.
AgentStatus check_web_seeds(const std::vector<std::string>& seeds);

AgentResult<WebCollected> web_collect(std::string_view topic, const AgentSettings& settings,
                                      const std::vector<std::string>& seeds, std::uint64_t max_pages,
                                      std::uint64_t max_depth);

}  // namespace la
