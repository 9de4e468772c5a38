// How many questions and cases each place of an outline gets, on either road.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/library_record.h"

namespace la {

// Largest-remainder split of total over weights clamped to 1..5.
std::vector<std::uint64_t> allocate_by_weight(std::uint64_t total, const std::vector<int>& weights);
// Per chapter, the question count of each of its sections: a given total is split by section
// weight; otherwise each section gets about per_section, scaled by its weight.
std::vector<std::vector<std::uint64_t>> question_counts(const std::vector<ChapterRecord>& chapters,
                                                        std::optional<std::uint64_t> total,
                                                        std::uint64_t per_section);
std::vector<std::uint64_t> case_counts(const std::vector<ChapterRecord>& chapters, std::uint64_t total);

}  // namespace la
