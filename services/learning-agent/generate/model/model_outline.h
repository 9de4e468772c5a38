// The model road's outline: the plan of the run, the excerpts the model reads, the quality
// report, and the outline the model's answer is normalised into.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "extract/mod.h"
#include "library/library_record.h"

namespace la {

inline constexpr std::size_t kMaxOutlineChapters = 10;
inline constexpr std::size_t kMaxOutlineSections = 8;

std::uint64_t source_chars_of(const std::vector<SourceDocument>& sources);
// Chapters to ask for: clamp(max(ceil(chars / 3000), (max(max_sections, 8) + 4) / 5), 3, 10).
std::uint64_t plan_chapters(std::uint64_t source_chars, std::uint64_t max_sections);
// {title, type, text} per source, each text cut to an equal share of max_source_chars.
JsonValue source_excerpts(const std::vector<SourceDocument>& sources, std::uint64_t max_source_chars);
// The report with its start values; questionsTarget is added at the end of the road.
JsonValue new_quality_report(std::uint64_t plan, std::uint64_t source_chars, std::uint64_t case_total,
                             bool preset);

// The model's outline as a library record (title, subject, category, description, numbered
// chapters with sections and points); LA011 when no chapter with a section is left.
AgentResult<LibraryRecord> llm_normalize_outline(const JsonValue& value, std::string_view topic);

}  // namespace la
