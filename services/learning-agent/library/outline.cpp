/*
 * Prepares an outline for confirmation and guards its size, without changing it. outline_preview
 * reduces the record to a small JSON tree, check_outline_size adds up sections and points over all
 * chapters and compares them and the plates with the limits, and outline_suggestion picks one of
 * three fixed levels from a character count. The three do not call each other and keep no state.
 */
#include "library/outline.h"

#include <algorithm>
#include <string>

namespace la {
namespace {

struct DetailLevel {
  const char* depth;
  int per_section;
  int max_sections;
  const char* label;
  const char* reason_head;  // the character count goes between head and tail
  const char* reason_tail;
};

// The label and the questions per section are repeated inside the reason texts, so a change to
// per_section or label has to be made in the text as well.
constexpr DetailLevel kSimple{"simple", 2, 12, "简单", "有效内容仅 ", " 字，建议用「简单」档（每节 2 题）避免灌水。"};
constexpr DetailLevel kDetail{"detail", 6, 24, "详细", "有效内容 ", " 字，建议用「详细」档（每节 6 题）。"};
constexpr DetailLevel kDeep{"deep", 10, 36, "超级详细", "有效内容充足（", " 字），可用「超级详细」档（每节 10 题）。"};

}  // namespace

JsonValue outline_preview(const LibraryRecord& outline) {
  JsonValue chapters = JsonValue::array();
  for (std::size_t c = 0; c < outline.chapters.size(); ++c) {
    const ChapterRecord& ch = outline.chapters[c];
    JsonValue sections = JsonValue::array();
    for (std::size_t s = 0; s < ch.sections.size(); ++s) {
      JsonValue o = JsonValue::object();
      // Ids are positions counted from 0: the third section of the first chapter is "ch0s2". The
      // edits of a confirm reply are resolved by parsing this form, so both sides must change
      // together, and an id holds only for the outline it was made from.
      json_set(o, "id", "ch" + std::to_string(c) + "s" + std::to_string(s));
      json_set(o, "name", ch.sections[s].name);
      json_set(o, "summary", ch.sections[s].summary);
      // Only the number of points goes out, not their texts.
      json_set(o, "points", ch.sections[s].points.size());
      sections.push(std::move(o));
    }
    JsonValue o = JsonValue::object();
    json_set(o, "id", "ch" + std::to_string(c));
    json_set(o, "name", ch.name);
    json_set(o, "summary", ch.summary);
    json_set(o, "sections", std::move(sections));
    chapters.push(std::move(o));
  }
  JsonValue plates = JsonValue::array();
  for (const PlateRecord& p : outline.plates) {
    JsonValue o = JsonValue::object();
    // Plates carry their own id instead of one built from the position.
    json_set(o, "id", p.id);
    json_set(o, "name", p.name);
    json_set(o, "points", p.points.size());
    plates.push(std::move(o));
  }
  JsonValue preview = JsonValue::object();
  json_set(preview, "title", outline.title);
  json_set(preview, "subject", outline.subject);
  json_set(preview, "category", outline.category);
  json_set(preview, "description", outline.description);
  json_set(preview, "chapters", std::move(chapters));
  json_set(preview, "plates", std::move(plates));
  return preview;
}

AgentStatus check_outline_size(const LibraryRecord& outline) {
  std::size_t sections = 0, points = 0;
  for (const ChapterRecord& ch : outline.chapters) {
    sections += ch.sections.size();
    for (const SectionRecord& s : ch.sections) points += s.points.size();
  }
  const std::size_t plates = outline.plates.size();
  // The limits are inclusive: 10000 sections pass, 10001 fail. One count over its limit is enough
  // to fail, and the message still states all three.
  if (sections <= kMaxOutlineSections && points <= kMaxOutlinePoints && plates <= kMaxOutlinePlates) return ok_status();
  return fail(error_new(ErrorCode::ContentInvalid,
                        "目录过大：共 " + std::to_string(sections) + " 个小节、" + std::to_string(points) + " 个知识点、" +
                            std::to_string(plates) + " 个知识板块，上限为 " + std::to_string(kMaxOutlineSections) +
                            " 个小节、" + std::to_string(kMaxOutlinePoints) + " 个知识点、" +
                            std::to_string(kMaxOutlinePlates) + " 个知识板块",
                        "精简目录（合并小节、删减知识点或知识板块）后再生成"));
}

JsonValue outline_suggestion(std::uint64_t total_chars) {
  // The bounds belong to the higher level: 1999 characters give kSimple, 2000 to 7999 give
  // kDetail, and 8000 gives kDeep.
  const DetailLevel& level = total_chars < 2000 ? kSimple : total_chars < 8000 ? kDetail : kDeep;
  JsonValue s = JsonValue::object();
  json_set(s, "depth", level.depth);
  json_set(s, "perSection", level.per_section);
  json_set(s, "maxSections", level.max_sections);
  json_set(s, "label", level.label);
  json_set(s, "reason", std::string(level.reason_head) + std::to_string(total_chars) + level.reason_tail);
  return s;
}

}  // namespace la
