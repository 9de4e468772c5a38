// The offline generator: outline, knowledge plates, questions and cases made from the
// learner's text alone, without the model. Everything is deterministic: where a choice looks
// arbitrary it comes from hash32 of a text or from list order, never from a clock, a random
// source, the locale or hash-map order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"
#include "base/json.h"
#include "generate/core/item_counts.h"
#include "generate/core/offline.h"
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

// A point as a choice question states it: plain_fact cut to the option budget.
std::string option_fact(std::string_view point);

// The knowledge points of an outline with the section name of each, in outline order, indexed
// once: each section's questions take their distractors from the points of the sections of
// other names, and finding them must not walk or copy the whole outline per section.
class MockFacts {
 public:
  MockFacts() = default;
  explicit MockFacts(const std::vector<ChapterRecord>& chapters);
  void add(const SectionRecord& section);

  // The distinct option facts (option_fact) of the points outside sections named `section`,
  // each once, in the order a walk over those points meets them first, until `take` returns
  // false. Two ordered streams give them: facts first met outside such sections, and facts
  // first met inside one whose first holder elsewhere comes later. Both skip what the walk
  // skips in steps, so a call costs the facts it yields, not the points it passes (an outline
  // whose sections all repeat "定义" and "特点" has two facts, however many sections).
  template <typename Take>
  void for_each_fact_outside(std::string_view section, Take&& take) const {
    const std::uint32_t own = name_id(section);
    static const std::vector<std::uint32_t> kEmpty;
    const std::vector<std::uint32_t>& later = own == kNone ? kEmpty : fact_later_[own];
    std::size_t run = 0, in_run = 0, next_later = 0;
    auto next_first = [&]() -> std::uint32_t {
      for (; run < fact_runs_.size(); ++run, in_run = 0) {
        const Run& r = fact_runs_[run];
        if (r.name == own) continue;
        if (r.begin + in_run < r.end) return r.begin + static_cast<std::uint32_t>(in_run++);
      }
      return kNone;
    };
    std::uint32_t a = next_first();
    for (;;) {
      const std::uint32_t b = next_later < later.size() ? later[next_later] : kNone;
      if (a == kNone && b == kNone) return;
      const bool from_first = b == kNone || (a != kNone && fact_first_[a] < fact_elsewhere_[b]);
      const std::uint32_t f = from_first ? a : b;
      if (from_first) a = next_first();
      else ++next_later;
      if (!take(std::string_view(facts_[f]))) return;
    }
  }

  struct Borrowed {
    std::string_view text;
    std::string_view origin;  // empty when no section outside holds the text
  };
  // Of the texts outside sections named `section` that differ from `point`, the one at h
  // modulo their number (`point` itself when there is none), with the name of the first
  // section outside that holds it.
  Borrowed borrow(std::string_view section, std::string_view point, std::uint64_t h) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t name_id(std::string_view name) const;
  std::uint32_t text_id(std::string_view text) const;
  const std::vector<std::uint32_t>& pair_positions(std::uint32_t name, std::uint32_t text) const;

  std::vector<std::string> names_, texts_;
  std::unordered_map<std::string, std::uint32_t> name_ids_, text_ids_;
  std::vector<std::uint32_t> entry_name_, entry_text_;         // per point, in outline order
  std::vector<std::vector<std::uint32_t>> by_name_, by_text_;  // ascending positions
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_pair_;
  // Option facts, numbered in the order the outline first holds them.
  std::vector<std::string> facts_;
  std::unordered_map<std::string, std::uint32_t> fact_ids_;
  std::vector<std::uint32_t> text_fact_;  // per text id
  std::vector<std::uint32_t> fact_first_, fact_first_name_;  // first holder: position, name
  std::vector<std::uint32_t> fact_elsewhere_;  // first position under another name, or kNone
  // Per name, the facts first held under it that another name holds later, in the order of
  // that later position.
  std::vector<std::vector<std::uint32_t>> fact_later_;
  // Consecutive facts whose first holder has one name: a walk skips the own-named in a step.
  struct Run {
    std::uint32_t name, begin, end;
  };
  std::vector<Run> fact_runs_;
};

// Up to count questions on the section's points; the other sections' points supply distractors.
std::vector<QuestionRecord> mock_questions(const SectionRecord& section, const MockFacts& facts, std::uint64_t count);
std::vector<CaseRecord> mock_cases(const ChapterRecord& chapter, std::uint64_t count, std::string_view plate_name);

// The functions above as the model road takes them.
const OfflineGenerator& mock_offline();

}  // namespace la
