/*
 * Builds the request that asks the model for knowledge plates, turns the reply into plate records,
 * and gives cases a plate name as their category. The request describes each chapter twice, once
 * as outline with section briefs and once as exam focus with frequent tags and case titles.
 * Reading repairs an entry that has a name and skips one that has none. A plate keeps chapter
 * names as the model wrote them, so filing the cases later compares names by the same loose
 * containment test. No state is held between calls.
 */
#include "generate/model/model_plates.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "base/util.h"
#include "generate/model/model_questions.h"
#include "generate/model/model_text.h"

namespace la {
namespace {

// Colours are handed out by the number of plates accepted so far, so a skipped entry leaves no
// gap. With ten colours and at most ten plates, no two plates share one.
constexpr std::array<std::string_view, 10> kPalette = {"#4263eb", "#0ca678", "#e8590c", "#9c36b5", "#1098ad",
                                                       "#d6336c", "#f08c00", "#5c940d", "#1c7ed6", "#7048e8"};

// Either name may contain the other, so "3 TCP" and "TCP" match. The empty tests are needed
// because find reports an empty string inside every text, which would let a blank name match all
// chapters.
bool overlaps(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos);
}

JsonValue first_texts(const std::vector<std::string>& texts, std::size_t n) {
  JsonValue out = JsonValue::array();
  for (std::size_t i = 0; i < texts.size() && i < n; ++i) out.push(texts[i]);
  return out;
}

// The suffix goes after a cut that leaves room for it, so even a 24-character id changes;
// a second counter covers an id that already carries the same suffix. Few plates are used,
// so the loop ends after a few turns.
std::string unique_id(const std::string& id, std::size_t k, const std::set<std::string>& used) {
  if (used.count(id) == 0) return id;
  for (std::size_t extra = 1;; ++extra) {
    std::string suffix = "-" + std::to_string(k);
    if (extra > 1) suffix += "-" + std::to_string(extra);
    // With k = 3 the suffix is "-3" and the id is cut to 22 characters; if that is taken too,
    // "-3-2" cuts it to 20.
    std::string candidate = take_chars(id, kPlateIdChars - suffix.size()) + suffix;
    if (used.count(candidate) == 0) return candidate;
  }
}

}  // namespace

// Two plates per chapter, held between 6 and 10: 2 chapters give 6, 4 give 8, and 5 or more give
// 10.
std::uint64_t plate_target(std::size_t chapters) { return std::clamp<std::uint64_t>(2 * chapters, 6, 10); }

std::vector<std::string> hot_tags(const ChapterRecord& chapter) {
  // A vector keeps the tags in the order they first appear, which the stable sort below needs to
  // settle ties. A map would lose that order.
  std::vector<std::pair<std::string, std::size_t>> counts;
  auto count = [&](const std::vector<std::string>& tags) {
    for (const std::string& raw : tags) {
      const std::string tag(trim(raw));
      if (tag.empty()) continue;
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == tag; });
      if (it == counts.end()) counts.emplace_back(tag, 1);
      else ++it->second;
    }
  };
  for (const SectionRecord& s : chapter.sections)
    for (const QuestionRecord& q : s.questions) count(q.tags);
  for (const CaseRecord& k : chapter.cases) count(k.tags);
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < counts.size() && i < 5; ++i) out.push_back(counts[i].first);
  return out;
}

JsonValue plate_user_object(const std::vector<ChapterRecord>& chapters) {
  const std::uint64_t target = plate_target(chapters.size());
  JsonValue outline = JsonValue::array();
  JsonValue focus = JsonValue::array();
  for (const ChapterRecord& ch : chapters) {
    JsonValue sections = JsonValue::array();
    std::size_t questions = 0;
    for (const SectionRecord& s : ch.sections) {
      sections.push(section_brief(s, 4));
      // Counts what the sections hold at this moment, so questions must be merged before this call
      // or the focus reports zeros.
      questions += s.questions.size();
    }
    JsonValue c = JsonValue::object();
    json_set(c, "name", ch.name);
    json_set(c, "summary", ch.summary);
    json_set(c, "sections", std::move(sections));
    outline.push(std::move(c));
    std::vector<std::string> titles;
    for (const CaseRecord& k : ch.cases) titles.push_back(k.title);
    JsonValue f = JsonValue::object();
    json_set(f, "name", ch.name);
    json_set(f, "weight", ch.weight);
    json_set(f, "questions", questions);
    json_set(f, "hotTags", first_texts(hot_tags(ch), 5));
    json_set(f, "cases", first_texts(titles, 4));
    focus.push(std::move(f));
  }
  JsonValue user = JsonValue::object();
  json_set(user, "instruction", "为以下大纲生成 " + std::to_string(target) + " 个知识板块，只输出 JSON；板块要覆盖全部章节。");
  json_set(user, "plateTarget", target);
  json_set(user, "chapters", std::move(outline));
  json_set(user, "examFocus", std::move(focus));
  return user;
}

std::vector<PlateRecord> read_model_plates(const JsonValue& answer, const std::vector<ChapterRecord>& chapters) {
  std::vector<PlateRecord> plates;
  const JsonValue* list = answer.is_object() ? json_get(answer, "plates") : nullptr;
  if (!list || !list->is_array()) return plates;
  std::set<std::string> used;
  const auto& elements = list->as_array();
  // The bound counts entries of the answer, skipped ones included, so an eleventh entry is not
  // read even when earlier ones were dropped.
  for (std::size_t i = 0; i < elements.size() && i < 10; ++i) {
    const JsonValue& e = elements[i];
    if (!e.is_object()) continue;
    // The entry's position in the answer, from 1. It gives the slug fallback, "plate3" for the
    // third entry, and the suffix that tells equal ids apart.
    const std::size_t k = i + 1;
    PlateRecord p;
    p.name = clean_field(json_text(e, "name"), 40);
    if (p.name.empty()) continue;
    p.id = unique_id(take_chars(slugify(p.name, "plate" + std::to_string(k)), kPlateIdChars), k, used);
    const std::vector<std::string> points = json_strings(json_get(e, "points"));
    // Up to 12 entries are looked at and 10 kept, so two blank ones among twelve still leave a
    // full list.
    for (std::size_t j = 0; j < points.size() && j < 12 && p.points.size() < 10; ++j)
      if (std::string t = clean_text(points[j], 320); !t.empty()) p.points.push_back(std::move(t));
    if (p.points.empty()) p.points.push_back("**" + p.name + "**：" + clean_field(json_text(e, "lead"), 120));
    const std::vector<std::string> exam = json_strings(json_get(e, "exam"));
    for (std::size_t j = 0; j < exam.size() && j < 6; ++j)
      if (std::string t = clean_text(exam[j], 100); !t.empty()) p.exam.push_back(std::move(t));
    for (const std::string& raw : json_strings(json_get(e, "chapters"))) {
      std::string name = clean_field(raw, 60);
      // The name is tested against the outline but stored in the model's wording, so code that
      // looks the chapter up later must use overlaps, not equality.
      const bool known = std::any_of(chapters.begin(), chapters.end(),
                                     [&](const ChapterRecord& ch) { return overlaps(ch.name, name); });
      if (known) p.chapters.push_back(std::move(name));
    }
    // A plate that names no known chapter is tied to the first two, so the list is empty only when
    // the outline has no chapters.
    if (p.chapters.empty())
      for (std::size_t c = 0; c < chapters.size() && c < 2; ++c) p.chapters.push_back(chapters[c].name);
    p.lead = clean_field(json_text(e, "lead"), 200);
    if (p.lead.empty()) p.lead = p.name + " 的核心概念、层级关系与高频考点。";
    p.color = std::string(kPalette[plates.size() % kPalette.size()]);
    // The id must be recorded before the plate is moved into the list, since the move may empty
    // the string.
    used.insert(p.id);
    plates.push_back(std::move(p));
  }
  return plates;
}

void file_cases_under_plates(std::vector<ChapterRecord>& chapters, const std::vector<PlateRecord>& plates) {
  for (ChapterRecord& ch : chapters) {
    // Stays null when no plate covers the chapter, and its cases then keep the category they had.
    const PlateRecord* home = nullptr;
    for (const PlateRecord& p : plates)
      if (std::any_of(p.chapters.begin(), p.chapters.end(), [&](const std::string& c) { return overlaps(c, ch.name); })) {
        home = &p;
        break;
      }
    for (CaseRecord& k : ch.cases) {
      const bool named = std::any_of(plates.begin(), plates.end(), [&](const PlateRecord& p) { return p.name == k.category; });
      if (!named && home) k.category = home->name;
    }
  }
}

}  // namespace la
