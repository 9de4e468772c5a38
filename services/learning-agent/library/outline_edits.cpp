// The edits of a confirm reply. Entries refer to the generated outline by id ("ch1",
// "ch1s2", a plate id) or, failing that, by position, so a caller may rename, reorder, drop
// and add chapters, sections and plates in one reply.
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "library/outline.h"
#include "base/util.h"

namespace la {
namespace {

// For chapters and sections without a counterpart in the outline; the same value as the default in
// the records.
constexpr int kNewWeight = 3;
constexpr std::string_view kNewPlateColor = "#4f7cff";

// Digits only, no sign, no overflow.
std::optional<std::size_t> index_text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, since an overflowed n would wrap round to a wrong but
    // valid-looking index. n * 10 + d fits exactly when n is at most (SIZE_MAX - d) / 10.
    if (n > (SIZE_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// "ch{k}" names chapter k.
std::optional<std::size_t> chapter_id(const JsonValue& entry) {
  auto id = json_as_str(json_get(entry, "id"));
  if (!id || !id->starts_with("ch")) return std::nullopt;
  // "ch1" gives 1. A section id such as "ch1s2" fails on the letter s and is never taken for a
  // chapter.
  return index_text(std::string_view(*id).substr(2));
}

// "ch{c}s{s}" names section s of chapter c.
std::optional<std::pair<std::size_t, std::size_t>> section_id(const JsonValue& entry) {
  auto id = json_as_str(json_get(entry, "id"));
  if (!id || !id->starts_with("ch")) return std::nullopt;
  std::string_view rest = std::string_view(*id).substr(2);
  // For "ch1s2" the rest is "1s2", which splits into 1 and 2. A second s ends up in the last part
  // and makes index_text refuse it.
  const std::size_t s = rest.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  auto c = index_text(rest.substr(0, s));
  auto k = index_text(rest.substr(s + 1));
  if (!c || !k) return std::nullopt;
  return std::make_pair(*c, *k);
}

bool is_hex_color(std::string_view s) {
  if (s.size() != 4 && s.size() != 7) return false;
  if (s[0] != '#') return false;
  for (char c : s.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Finds the section an entry means, by id first and by position j in base otherwise. The id is
// looked up in the whole original outline, so "ch0s1" listed under another chapter moves that
// section there. An id that is out of range falls back to the position too.
SectionRecord edited_section(const JsonValue& entry, std::size_t j, const LibraryRecord& original,
                             const ChapterRecord* base) {
  const SectionRecord* candidate = nullptr;
  if (auto id = section_id(entry);
      id && id->first < original.chapters.size() && id->second < original.chapters[id->first].sections.size())
    candidate = &original.chapters[id->first].sections[id->second];
  else if (base && j < base->sections.size())
    candidate = &base->sections[j];

  std::string name = json_trimmed_text(entry, "name");
  if (name.empty()) name = candidate ? candidate->name : "小节 " + std::to_string(j + 1);
  const std::string summary = json_trimmed_text(entry, "summary");
  if (candidate) {
    // Copied whole, so that points, questions and weight survive an edit that only carries a name
    // or summary. The original stays intact for later entries that refer to it.
    SectionRecord s = *candidate;
    s.name = std::move(name);
    if (!summary.empty()) s.summary = summary;
    return s;
  }
  SectionRecord s;
  // Must come before the next line, which moves name away.
  s.summary = summary.empty() ? name : summary;
  s.name = std::move(name);
  s.weight = kNewWeight;
  return s;
}

struct Rename {
  std::string from;
  std::string to;
};

// Builds a new chapter list in the order of the entries; original is only read, and chapters that
// no entry refers to are left out. Changed names are added to renames for the caller, which needs
// them for the plates.
std::vector<ChapterRecord> edited_chapters(const JsonArray& entries, const LibraryRecord& original,
                                           std::vector<Rename>& renames) {
  std::vector<ChapterRecord> out;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    const JsonValue& entry = entries[p];
    // The position p is used only when the id does not parse. A well-formed id past the end, such
    // as "ch7" with three chapters, makes a new chapter instead.
    const std::size_t base_index = chapter_id(entry).value_or(p);
    const ChapterRecord* base = base_index < original.chapters.size() ? &original.chapters[base_index] : nullptr;
    ChapterRecord ch;
    if (base) ch = *base;
    else ch.weight = kNewWeight;

    std::string name = json_trimmed_text(entry, "name");
    // Numbered by the chapters kept so far, so dropped entries leave no gap.
    if (name.empty()) name = base && !base->name.empty() ? base->name : "主题" + std::to_string(out.size() + 1);
    if (base && !base->name.empty() && base->name != name) renames.push_back({base->name, name});
    ch.name = std::move(name);
    // Unlike for a section, an empty summary does replace the old one, and the next line then
    // fills in the chapter name.
    if (auto summary = json_as_str(json_get(entry, "summary"))) ch.summary = *summary;
    if (ch.summary.empty()) ch.summary = ch.name;

    // Without a sections array the chapter keeps the sections of its base; with one, the list is
    // replaced as a whole.
    if (const JsonValue* sections = json_get(entry, "sections"); sections && sections->is_array()) {
      std::vector<SectionRecord> list;
      for (std::size_t j = 0; j < sections->as_array().size(); ++j)
        list.push_back(edited_section(sections->as_array()[j], j, original, base));
      ch.sections = std::move(list);
    }
    // A chapter left without sections is dropped, so an empty sections array removes it. A new
    // chapter needs at least one section entry to stay.
    if (!ch.sections.empty()) out.push_back(std::move(ch));
  }
  return out;
}

std::vector<PlateRecord> edited_plates(const JsonArray& entries, const std::vector<PlateRecord>& original) {
  std::vector<PlateRecord> out;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    const JsonValue& entry = entries[p];
    const PlateRecord* candidate = nullptr;
    if (auto id = json_as_str(json_get(entry, "id")))
      for (const PlateRecord& plate : original)
        if (plate.id == *id) {
          candidate = &plate;
          break;
        }
    // An unknown id falls back to the position as well. A new plate therefore comes only from an
    // entry past the original count: with two plates, the third entry becomes "p3" unless its id
    // matches one of them.
    if (!candidate && p < original.size()) candidate = &original[p];
    const std::string name = json_trimmed_text(entry, "name");
    if (!candidate) {
      PlateRecord plate;
      plate.id = "p" + std::to_string(p + 1);
      plate.name = name;
      plate.color = std::string(kNewPlateColor);
      out.push_back(std::move(plate));
      continue;
    }
    PlateRecord plate = *candidate;
    if (!name.empty()) plate.name = name;
    // A colour that is_hex_color refuses is ignored and the plate keeps its own.
    if (auto color = json_as_str(json_get(entry, "color")); color && is_hex_color(*color)) plate.color = *color;
    out.push_back(std::move(plate));
  }
  return out;
}

// Null for a missing member, another kind or an empty array, so an empty list in the reply leaves
// the outline's list as it is instead of clearing it.
const JsonArray* non_empty_array(const JsonValue& o, std::string_view key) {
  const JsonValue* v = json_get(o, key);
  return v && v->is_array() && !v->as_array().empty() ? &v->as_array() : nullptr;
}

}  // namespace

void apply_outline_edits(LibraryRecord& outline, const JsonValue& edits) {
  for (auto [key, field] : {std::pair{"title", &outline.title}, std::pair{"subject", &outline.subject},
                            std::pair{"category", &outline.category}}) {
    const std::string text = json_trimmed_text(edits, key);
    if (!text.empty()) *field = text;
  }
  // Taken untrimmed and even when empty, so a reply can clear the description, while a blank
  // title, subject or category changes nothing.
  if (auto description = json_as_str(json_get(edits, "description"))) outline.description = *description;

  std::vector<Rename> renames;
  if (const JsonArray* chapters = non_empty_array(edits, "chapters")) {
    std::vector<ChapterRecord> list = edited_chapters(*chapters, outline, renames);
    // Assigned only once the list is complete, because edited_chapters reads the old chapters
    // through pointers. If no entry kept a section, the old chapters stay.
    if (!list.empty()) outline.chapters = std::move(list);
  }
  if (const JsonArray* plates = non_empty_array(edits, "plates")) outline.plates = edited_plates(*plates, outline.plates);
  // Runs after the plates are replaced, so that the final plates get the new chapter names.
  for (PlateRecord& plate : outline.plates)
    for (std::string& name : plate.chapters)
      for (const Rename& r : renames)
        if (name == r.from) {
          name = r.to;
          // One rename per name at most. When two chapters swap names, A to B and B to A, going on
          // would turn the fresh B back into A.
          break;
        }
}

}  // namespace la

