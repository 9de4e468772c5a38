// Cases on the model road: the batches each chapter's cases are asked for in, how a returned
// case is read, and the mock cases that make up the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "generate/core/offline.h"
#include "library/library_record.h"

namespace la {

struct CaseJob {
  std::size_t chapter = 0;
  std::uint64_t count = 0;  // cases asked for in this batch, at most 4
  JsonValue user;
  std::uint64_t max_tokens = 0;
};

// Per chapter, in chapter order, batches of at most 4 cases up to the chapter's target.
std::vector<CaseJob> case_jobs(const std::vector<ChapterRecord>& chapters, const std::vector<std::uint64_t>& targets,
                               std::string_view title, const JsonValue& excerpts);

// One case element of the model; nothing when it lacks sub-questions or material.
std::optional<CaseRecord> read_model_case(const JsonValue& element, std::string_view chapter_name);

// Chapters short of their target get mock cases; the cases already there are the model's.
void complete_cases(std::vector<ChapterRecord>& chapters, const std::vector<std::uint64_t>& targets,
                    JsonValue& report, const OfflineGenerator& offline);

}  // namespace la
