// The offline generator as the model road uses it: for a preset outline, for the plates when
// the model's are unusable, and for the questions and cases a failed call left short. The
// driver hands the mock road's generator in, so neither road includes the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "library/library_record.h"

namespace la {

class OfflineGenerator {
 public:
  // Up to count questions on one section of the outline it was made for.
  using SectionQuestions = std::function<std::vector<QuestionRecord>(const SectionRecord& section, std::uint64_t count)>;

  virtual ~OfflineGenerator() = default;
  // LA011 when no chapter with a section remains.
  virtual AgentResult<LibraryRecord> preset_outline(const JsonValue& value, std::string_view topic) const = 0;
  virtual std::vector<PlateRecord> plates(const std::vector<ChapterRecord>& chapters) const = 0;
  // Indexes the outline once; the other sections' points supply each section's distractors.
  virtual SectionQuestions questions_over(const std::vector<ChapterRecord>& chapters) const = 0;
  virtual std::vector<CaseRecord> cases(const ChapterRecord& chapter, std::uint64_t count,
                                        std::string_view plate_name) const = 0;
};

}  // namespace la
