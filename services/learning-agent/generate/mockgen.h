// The offline generator: outline, knowledge plates, questions and cases made from the
// learner's text alone, without the model. Everything is deterministic: where a choice looks
// arbitrary it comes from hash32 of a text or from list order, never from a clock, a random
// source, the locale or hash-map order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"
#include "base/json.h"
#include "library/library_record.h"

namespace la {

struct KeySentence {
  std::string text;
  std::uint64_t score = 0;
};

// "1.2 标题" and "第三章 标题" both give "标题".
std::string strip_heading_number(std::string_view text);
// Without '*', '_' and '`', trimmed.
std::string strip_emphasis(std::string_view text);
// The first 8 hex digits of sha1_hex(text) as a number.
std::uint32_t hash32(std::string_view text);
// Sentences of 8 to 160 characters, best first (stable for equal scores).
std::vector<KeySentence> key_sentences(std::string_view text, const std::vector<std::string>& keywords);
// The short name of a knowledge point; the fallback is the name of its section.
std::string point_label(std::string_view text, std::string_view fallback);

// Outline from the sources' headings, or the fallback outline when they have too few.
LibraryRecord mock_outline(const std::vector<SourceDocument>& sources, std::string_view topic,
                           std::uint64_t max_sections, std::uint64_t per_section);
// Outline from a preset (`--outline`); LA011 when no chapter with a section remains.
AgentResult<LibraryRecord> outline_from_json(const JsonValue& value, std::string_view topic);
// One plate per chapter.
std::vector<PlateRecord> build_plates(const std::vector<ChapterRecord>& chapters);

// Largest-remainder split of total over weights clamped to 1..5.
std::vector<std::uint64_t> allocate_by_weight(std::uint64_t total, const std::vector<int>& weights);
// Per chapter, the question count of each of its sections: a given total is split by section
// weight; otherwise each section gets about per_section, scaled by its weight.
std::vector<std::vector<std::uint64_t>> question_counts(const std::vector<ChapterRecord>& chapters,
                                                        std::optional<std::uint64_t> total,
                                                        std::uint64_t per_section);
std::vector<std::uint64_t> case_counts(const std::vector<ChapterRecord>& chapters, std::uint64_t total);

// Up to count questions on the section's points; the other sections' points supply distractors.
std::vector<QuestionRecord> mock_questions(const SectionRecord& section,
                                           const std::vector<SectionRecord>& all_sections,
                                           std::uint64_t count);
std::vector<CaseRecord> mock_cases(const ChapterRecord& chapter, std::uint64_t count, std::string_view plate_name);

}  // namespace la
