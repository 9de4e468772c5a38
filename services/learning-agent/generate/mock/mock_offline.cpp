/*
 * Binds the offline outline, plate, question and case functions to the OfflineGenerator interface
 * through one shared object without state.
 */
#include <memory>

#include "generate/mock/mockgen.h"

namespace la {
namespace {

class MockOffline final : public OfflineGenerator {
 public:
  AgentResult<LibraryRecord> preset_outline(const JsonValue& value, std::string_view topic) const override {
    return outline_from_json(value, topic);
  }
  std::vector<PlateRecord> plates(const std::vector<ChapterRecord>& chapters) const override {
    return build_plates(chapters);
  }
  SectionQuestions questions_over(const std::vector<ChapterRecord>& chapters) const override {
    // The returned callable shares ownership of the index, so the index outlives this call, and
    // copies of the callable reuse the one built here over the whole outline.
    auto facts = std::make_shared<const MockFacts>(chapters);
    return [facts](const SectionRecord& section, std::uint64_t count) { return mock_questions(section, *facts, count); };
  }
  std::vector<CaseRecord> cases(const ChapterRecord& chapter, std::uint64_t count,
                                std::string_view plate_name) const override {
    return mock_cases(chapter, count, plate_name);
  }
};

}  // namespace

const OfflineGenerator& mock_offline() {
  static const MockOffline generator;
  return generator;
}

}  // namespace la
