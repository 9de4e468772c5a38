// Knowledge plates on the model road: what the model is told about the outline and its exam
// focus, how its plates are read, and how the cases are filed under them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "library/library_record.h"

namespace la {

inline constexpr std::size_t kPlateIdChars = 24;

std::uint64_t plate_target(std::size_t chapters);
// The five most frequent tags of a chapter's questions and cases, first seen first on ties.
std::vector<std::string> hot_tags(const ChapterRecord& chapter);
// The plates call's user object but its last member, the first kPlateSources excerpts under
// "sources".
inline constexpr std::size_t kPlateSources = 6;
JsonValue plate_user_object(const std::vector<ChapterRecord>& chapters);
// The model's plates, at most 10, with unique ids of at most 24 characters; empty when none
// is usable.
std::vector<PlateRecord> read_model_plates(const JsonValue& answer, const std::vector<ChapterRecord>& chapters);
// A case whose category names no plate gets the first plate that covers its chapter.
void file_cases_under_plates(std::vector<ChapterRecord>& chapters, const std::vector<PlateRecord>& plates);

}  // namespace la
