#include "library/kb.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "library/emit.h"
#include "library/richtext.h"
#include "base/util.h"

namespace la {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> kPalette{
    "#4263eb", "#0ca678", "#e8590c", "#9c36b5", "#1098ad", "#d6336c", "#f08c00",
    "#5c940d", "#343a40", "#1c7ed6", "#7048e8", "#0b7285", "#c2255c"};

struct SpecialCategory {
  std::string_view key;
  std::string_view name;
};
constexpr std::array<SpecialCategory, 4> kSpecial{{
    {"pred", "★ 10月预测"},
    {"fill", "★ 图解填空"},
    {"ai", "AI 基础与辨析"},
    {"iot", "物联网与边缘计算"},
}};

constexpr size_t kChapterTags = 14;
constexpr size_t kCaseTopPairs = 46;
constexpr size_t kCaseSections = 16;
constexpr size_t kEssayChars = 30;

// Appends a member whose key the builder knows to be new.
void add(JsonValue& obj, std::string_view key, JsonValue value) {
  obj.as_object().push_back(JsonMember{JsonKey(key), std::move(value)});
}

JsonValue array_copy(const JsonValue& holder, std::string_view key) {
  return JsonValue(member_array(holder, key));
}

struct FlatQuestion {
  const JsonValue* question;
  const JsonValue* chapter;
  size_t chapter_pos;
  const JsonValue* section;
};

std::string case_text(const JsonValue& q) {
  std::vector<std::string> parts;
  if (!json_text(q, "title").empty()) parts.push_back("【" + json_trimmed_text(q, "title") + "】");
  if (std::string material = json_trimmed_text(q, "material"); !material.empty())
    parts.push_back(std::move(material));
  return join_strings(parts, "\n\n");
}

std::string case_answer(const JsonValue& q) {
  std::vector<std::string> parts;
  size_t n = 0;
  for (const auto& sub : member_array(q, "subQuestions"))
    parts.push_back("（" + std::to_string(++n) + "）" + json_trimmed_text(sub, "stem") + "\n" +
                    json_trimmed_text(sub, "answer"));
  std::string out = join_strings(parts, "\n\n");
  if (std::string analysis = json_trimmed_text(q, "analysis"); !analysis.empty())
    out += "\n\n【解析】\n" + analysis;
  return out;
}

// fig (a picture address) or svg (SVG text) when the case's figure resolves.
void add_figure(JsonValue& item, const JsonValue& q, ImageContext& images) {
  const FigureResult fig = resolve_figure(json_text(q, "figure"), images);
  if (fig.kind == FigureResult::Kind::picture) add(item, "fig", fig.text);
  if (fig.kind == FigureResult::Kind::svg) add(item, "svg", fig.text);
}

JsonValue pairs_json(const std::vector<std::pair<std::string, size_t>>& pairs, size_t limit) {
  JsonValue out = JsonValue::array();
  for (size_t i = 0; i < pairs.size() && i < limit; ++i)
    out.push(JsonValue(JsonArray{JsonValue(pairs[i].first), JsonValue(pairs[i].second)}));
  return out;
}

void sort_by_count(std::vector<std::pair<std::string, size_t>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

// What one build reads, and what the members built first leave for the later ones: the
// areas a case may fall into and how many cases each list received.
struct KbBuild {
  KbBuild(const JsonValue& library, const fs::path& base_folder);

  const JsonValue& meta;           // the library's meta, or null
  const JsonArray& areas;          // knowledge.plates of the library
  const JsonArray& chapters;
  std::vector<FlatQuestion> flat;  // every question, in document order
  std::map<std::string, size_t> type_counts;  // questions per type
  ImageContext images;

  std::vector<JsonValue> plates;  // the areas, then the chapters standing in for one
  JsonValue kg = JsonValue::object();
  std::map<std::string, size_t> area_by_id;    // index in plates
  std::map<std::string, size_t> area_by_name;  // index in plates
  std::map<std::string, std::string> area_by_chapter;  // chapter name → area id
  std::map<std::string, size_t> case_counts;  // per special key and per area id
  size_t cases_written = 0;
};

const JsonValue kNone;

const JsonValue& meta_of(const JsonValue& library) {
  const JsonValue* meta = json_get(library, "meta");
  return meta ? *meta : kNone;
}

const JsonArray& areas_of(const JsonValue& library) {
  const JsonValue* knowledge = json_get(library, "knowledge");
  return knowledge ? member_array(*knowledge, "plates") : member_array(kNone, "");
}

std::vector<FlatQuestion> flat_questions(const JsonArray& chapters) {
  std::vector<FlatQuestion> flat;
  for (size_t ci = 0; ci < chapters.size(); ++ci)
    for (const auto& section : member_array(chapters[ci], "sections"))
      for (const auto& q : member_array(section, "questions"))
        flat.push_back({&q, &chapters[ci], ci, &section});
  return flat;
}

std::map<std::string, size_t> count_types(const std::vector<FlatQuestion>& flat) {
  std::map<std::string, size_t> counts;
  for (const FlatQuestion& f : flat) ++counts[json_text(*f.question, "type")];
  return counts;
}

KbBuild::KbBuild(const JsonValue& library, const fs::path& base_folder)
    : meta(meta_of(library)),
      areas(areas_of(library)),
      chapters(member_array(library, "chapters")),
      flat(flat_questions(chapters)),
      type_counts(count_types(flat)),
      images(base_folder) {}

size_t type_count(const KbBuild& b, const char* type) {
  const auto c = b.type_counts.find(type);
  return c == b.type_counts.end() ? size_t{0} : c->second;
}

std::string plate_id(const JsonValue& plate) { return std::string(json_get(plate, "id")->as_string()); }

// One plate per knowledge area, the palette in turn for an area without a colour.
void add_area_plates(KbBuild& b) {
  for (size_t i = 0; i < b.areas.size(); ++i) {
    const JsonValue& a = b.areas[i];
    JsonValue plate = JsonValue::object();
    const std::string id = json_text_or(a, "id", "p" + std::to_string(i));
    const std::string name = json_text_or(a, "name", "板块 " + std::to_string(i + 1));
    add(plate, "id", id);
    add(plate, "name", name);
    add(plate, "color", json_text_or(a, "color", kPalette[i % kPalette.size()]));
    b.area_by_id[id] = b.plates.size();
    b.area_by_name[name] = b.plates.size();
    b.plates.push_back(std::move(plate));
  }
}

// The diagram of an area as the page shows it: SVG text, or an img element for a picture.
std::string area_diagram(const JsonValue& area, ImageContext& images) {
  const std::string ref = json_text(area, "diagram");
  if (ref.empty()) return "";
  const FigureResult fig = resolve_figure(ref, images);
  if (fig.kind == FigureResult::Kind::svg) return fig.text;
  if (fig.kind == FigureResult::Kind::picture) return "<img src=\"" + escape_attr(fig.text) + "\" alt=\"\">";
  return "";
}

// One kg node per area, and the area of each chapter an area lists (the first area wins).
void add_knowledge_nodes(KbBuild& b) {
  for (size_t i = 0; i < b.areas.size(); ++i) {
    const JsonValue& a = b.areas[i];
    JsonValue node = JsonValue::object();
    add(node, "lead", json_trimmed_text(a, "lead"));
    add(node, "points", array_copy(a, "points"));
    add(node, "exam", array_copy(a, "exam"));
    add(node, "diagram", area_diagram(a, b.images));
    add(node, "diagramNote", json_trimmed_text(a, "diagramNote"));
    json_set(b.kg, plate_id(b.plates[i]), std::move(node));
    for (const auto& ch : member_array(a, "chapters"))
      if (ch.is_string() && !ch.as_string().empty())
        b.area_by_chapter.try_emplace(std::string(ch.as_string()), plate_id(b.plates[i]));
  }
}

// A chapter whose cases fall into no area stands in for one, with a plate and an empty node.
void add_chapter_area(KbBuild& b, const std::string& area, const std::string& chapter_name) {
  JsonValue plate = JsonValue::object();
  add(plate, "id", area);
  add(plate, "name", chapter_name);
  add(plate, "color", kPalette[b.plates.size() % kPalette.size()]);
  b.area_by_id[area] = b.plates.size();
  b.plates.push_back(std::move(plate));
  JsonValue node = JsonValue::object();
  add(node, "lead", "本章案例归类（未在知识图谱中单独梳理）。");
  add(node, "points", JsonValue::array());
  add(node, "exam", JsonValue::array());
  add(node, "diagram", "");
  add(node, "diagramNote", "");
  json_set(b.kg, area, std::move(node));
}

// The area of a case outside the special categories: the one its categoryLabel names (by
// name, then by id), else the area that lists its chapter, else its chapter as an area.
std::string case_area(KbBuild& b, const FlatQuestion& f, const std::string& chapter_name) {
  std::string area;
  const std::string label = json_trimmed_text(*f.question, "categoryLabel");
  if (!label.empty()) {
    if (auto by_name = b.area_by_name.find(label); by_name != b.area_by_name.end())
      area = plate_id(b.plates[by_name->second]);
    else if (b.area_by_id.count(label))
      area = label;
  }
  if (area.empty()) {
    if (auto by_chapter = b.area_by_chapter.find(chapter_name); by_chapter != b.area_by_chapter.end())
      area = by_chapter->second;
  }
  if (area.empty()) {
    area = "c" + std::to_string(f.chapter_pos);
    if (!b.area_by_id.count(area)) add_chapter_area(b, area, chapter_name);
  }
  return area;
}

// The texts every case list shows.
struct CaseTexts {
  std::string chapter;
  std::string section;
  std::string title;
  std::string text;
  std::string answer;
  std::string note;
};

CaseTexts case_texts(const FlatQuestion& f) {
  const JsonValue& q = *f.question;
  return {json_text(*f.chapter, "name"), json_text(*f.section, "name"), json_trimmed_text(q, "title"),
          case_text(q), case_answer(q), json_trimmed_text(q, "quickNote")};
}

// q and a: the case and its answer.
void add_case_body(JsonValue& item, const CaseTexts& c) {
  add(item, "q", c.text);
  add(item, "a", c.answer);
}

// k, ch and sec: the quick note and where the case stands.
void add_case_place(JsonValue& item, const CaseTexts& c) {
  add(item, "k", c.note);
  add(item, "ch", c.chapter);
  add(item, "sec", c.section);
}

// A case of a special category, with the members its list shows.
JsonValue special_case_item(std::string_view key, const JsonValue& q, const CaseTexts& c, ImageContext& images) {
  const std::string cat = c.title.empty() ? c.chapter : c.title;
  JsonValue item = JsonValue::object();
  if (key == "pred") {
    add(item, "tag", c.title);
    add(item, "hot", 0);
    add_case_body(item, c);
    add_case_place(item, c);
  } else if (key == "fill") {
    add(item, "cat", cat);
    add_case_body(item, c);
    add_figure(item, q, images);
    add_case_place(item, c);
  } else {
    const bool basic = json_text(q, "difficulty") == "易";
    add(item, "cat", cat);
    add(item, "lvl", basic ? "基础" : "进阶");
    add_case_body(item, c);
    add_case_place(item, c);
    add(item, "group", basic ? "基础辨析" : "进阶实战");
  }
  return item;
}

JsonValue area_case_item(const JsonValue& q, const CaseTexts& c, ImageContext& images) {
  JsonValue item = JsonValue::object();
  add_case_body(item, c);
  add_case_place(item, c);
  add_figure(item, q, images);
  return item;
}

// The four special lists, then the area lists in the order the areas first receive a case.
// An area a case falls into that is no knowledge area is added to the plates.
JsonValue build_cases(KbBuild& b) {
  std::array<JsonValue, kSpecial.size()> special_lists;
  special_lists.fill(JsonValue::array());
  JsonValue plate_lists = JsonValue::object();
  for (const FlatQuestion& f : b.flat) {
    const JsonValue& q = *f.question;
    if (json_text(q, "type") != "case") continue;
    const CaseTexts texts = case_texts(f);
    const std::string category = json_text(q, "category");
    const auto special = std::find_if(kSpecial.begin(), kSpecial.end(),
                                      [&](const auto& s) { return s.key == category; });
    if (special != kSpecial.end()) {
      special_lists[special - kSpecial.begin()].push(special_case_item(special->key, q, texts, b.images));
      ++b.case_counts[std::string(special->key)];
      ++b.cases_written;
      continue;
    }
    const std::string area = case_area(b, f, texts.chapter);
    JsonValue item = area_case_item(q, texts, b.images);
    if (JsonValue* list = json_get(plate_lists, area))
      list->push(std::move(item));
    else
      add(plate_lists, area, JsonValue(JsonArray{std::move(item)}));
    ++b.case_counts[area];
    ++b.cases_written;
  }
  JsonValue cases = JsonValue::object();
  for (size_t i = 0; i < kSpecial.size(); ++i) add(cases, kSpecial[i].key, std::move(special_lists[i]));
  add(cases, "plate", std::move(plate_lists));
  return cases;
}

void mark_plates_without_cases(KbBuild& b) {
  for (JsonValue& plate : b.plates) {
    const auto c = b.case_counts.find(plate_id(plate));
    if (c == b.case_counts.end() || c->second == 0) add(plate, "noCase", 1);
  }
}

// What the header comment of kb.js shows.
KnowledgeBase kb_header(const JsonValue& meta) {
  KnowledgeBase kb;
  kb.title = json_text_or(meta, "title", "学习资料") + " · 学习资料";
  kb.slug = json_text(meta, "slug");
  kb.source_file = json_text(meta, "sourceFile");
  kb.license = json_text(meta, "license");
  kb.rights = json_text(meta, "rights");
  return kb;
}

size_t area_item_count(const JsonArray& areas, std::string_view key) {
  size_t n = 0;
  for (const JsonValue& a : areas) n += member_array(a, key).size();
  return n;
}

JsonValue meta_counts(const KbBuild& b) {
  JsonValue counts = JsonValue::object();
  add(counts, "plates", b.plates.size());
  add(counts, "points", area_item_count(b.areas, "points"));
  add(counts, "exam", area_item_count(b.areas, "exam"));
  add(counts, "cases", b.cases_written);
  add(counts, "rkChapters", b.chapters.size());
  add(counts, "essays", type_count(b, "essay"));
  return counts;
}

JsonValue build_meta(const KbBuild& b, const KnowledgeBase& kb) {
  JsonValue meta = JsonValue::object();
  add(meta, "title", kb.title);
  add(meta, "source", kb.source_file);
  add(meta, "builtAt", today_date());
  add(meta, "counts", meta_counts(b));
  add(meta, "slug", kb.slug);
  add(meta, "license", kb.license);
  add(meta, "rights", kb.rights);
  add(meta, "author", json_text(b.meta, "author"));
  return meta;
}

JsonValue rk_overview(const KbBuild& b) {
  size_t sections = 0;
  for (const JsonValue& chapter : b.chapters) sections += member_array(chapter, "sections").size();
  JsonValue overview = JsonValue::object();
  add(overview, "total", b.flat.size());
  add(overview, "chapters", b.chapters.size());
  add(overview, "sections", sections);
  add(overview, "choice", type_count(b, "single") + type_count(b, "multiple") + type_count(b, "judge"));
  add(overview, "case", type_count(b, "case"));
  add(overview, "essay", type_count(b, "essay"));
  return overview;
}

// Per chapter: its question counts by kind, its area (or its own "c" key) and its top tags.
JsonValue rk_chapters(const KbBuild& b) {
  JsonValue chapter_stats = JsonValue::array();
  for (size_t ci = 0; ci < b.chapters.size(); ++ci) {
    const JsonValue& chapter = b.chapters[ci];
    const std::string name = json_text(chapter, "name");
    const JsonArray& sections = member_array(chapter, "sections");
    std::vector<const JsonValue*> qs;
    size_t choice = 0, cases = 0, essays = 0;
    for (const auto& section : sections)
      for (const auto& q : member_array(section, "questions")) {
        qs.push_back(&q);
        const std::string type = json_text(q, "type");
        if (type == "case") ++cases;
        else if (type == "essay") ++essays;
        else ++choice;
      }
    const auto by_chapter = b.area_by_chapter.find(name);
    JsonValue stats = JsonValue::object();
    add(stats, "name", name);
    add(stats, "secs", sections.size());
    add(stats, "total", qs.size());
    add(stats, "ch", choice);
    add(stats, "ca", cases);
    add(stats, "es", essays);
    add(stats, "plate", by_chapter != b.area_by_chapter.end() ? by_chapter->second : "c" + std::to_string(ci));
    add(stats, "kps", pairs_json(count_tags(qs), kChapterTags));
    chapter_stats.push(std::move(stats));
  }
  return chapter_stats;
}

// Shown names: each chapter under its "c" key, then the special categories that hold a case.
JsonValue rk_plate_names(const KbBuild& b) {
  JsonValue plate_name = JsonValue::object();
  for (size_t ci = 0; ci < b.chapters.size(); ++ci)
    json_set(plate_name, "c" + std::to_string(ci), json_text(b.chapters[ci], "name"));
  for (const auto& s : kSpecial) {
    const auto c = b.case_counts.find(std::string(s.key));
    if (c != b.case_counts.end() && c->second != 0) json_set(plate_name, s.key, s.name);
  }
  return plate_name;
}

// Cases per special category that holds one, then per area list.
JsonValue rk_case_plate(const KbBuild& b, const JsonValue& cases) {
  JsonValue case_plate = JsonValue::object();
  for (const auto& s : kSpecial) {
    const auto c = b.case_counts.find(std::string(s.key));
    if (c != b.case_counts.end() && c->second != 0) json_set(case_plate, s.key, c->second);
  }
  for (const auto& m : json_get(cases, "plate")->as_object())
    json_set(case_plate, m.key, m.value.as_array().size());
  return case_plate;
}

// The cases' top tags; without any tag, the case lists by size under their shown names.
JsonValue rk_case_top(const KbBuild& b, const JsonValue& case_plate, const JsonValue& plate_name) {
  std::vector<const JsonValue*> case_questions;
  for (const FlatQuestion& f : b.flat)
    if (json_text(*f.question, "type") == "case") case_questions.push_back(f.question);
  auto case_top = count_tags(case_questions);
  if (case_top.empty()) {
    for (const auto& m : case_plate.as_object()) {
      const auto shown = json_as_str(json_get(plate_name, m.key));
      case_top.emplace_back(shown ? *shown : std::string(m.key), static_cast<size_t>(m.value.as_number()));
    }
    sort_by_count(case_top);
  }
  return pairs_json(case_top, kCaseTopPairs);
}

// The sections with the most cases.
JsonValue rk_case_sections(const KbBuild& b) {
  std::vector<std::pair<std::string, size_t>> case_sections;
  for (const auto& chapter : b.chapters)
    for (const auto& section : member_array(chapter, "sections")) {
      size_t n = 0;
      for (const auto& q : member_array(section, "questions"))
        if (json_text(q, "type") == "case") ++n;
      if (n > 0) case_sections.emplace_back(json_text(section, "name"), n);
    }
  sort_by_count(case_sections);
  return pairs_json(case_sections, kCaseSections);
}

// Each essay by its title, or the start of its requirements.
JsonValue rk_essays(const KbBuild& b) {
  JsonValue essays = JsonValue::array();
  for (const FlatQuestion& f : b.flat) {
    if (json_text(*f.question, "type") != "essay") continue;
    std::string title = json_trimmed_text(*f.question, "title");
    essays.push(!title.empty() ? title
                               : take_chars(json_trimmed_text(*f.question, "requirements"), kEssayChars));
  }
  return essays;
}

JsonValue build_rk(const KbBuild& b, const JsonValue& cases) {
  JsonValue plate_name = rk_plate_names(b);
  JsonValue case_plate = rk_case_plate(b, cases);
  JsonValue rk = JsonValue::object();
  add(rk, "overview", rk_overview(b));
  add(rk, "chapters", rk_chapters(b));
  add(rk, "caseTop", rk_case_top(b, case_plate, plate_name));
  add(rk, "casePlate", std::move(case_plate));
  add(rk, "caseSecArr", rk_case_sections(b));
  add(rk, "essays", rk_essays(b));
  add(rk, "plateName", std::move(plate_name));
  return rk;
}

}  // namespace

std::vector<std::pair<std::string, size_t>> count_tags(
    const std::vector<const JsonValue*>& questions) {
  std::map<std::string, size_t> counts;
  for (const JsonValue* q : questions)
    for (const auto& tag : member_array(*q, "tags")) ++counts[script_text(&tag)];
  // The map is in byte order, so a stable sort by count leaves ties by tag text.
  std::vector<std::pair<std::string, size_t>> pairs(counts.begin(), counts.end());
  sort_by_count(pairs);
  return pairs;
}

AgentResult<KnowledgeBase> build_knowledge_base(const JsonValue& library,
                                                const fs::path& base_folder) {
  KbBuild b(library, base_folder);
  add_area_plates(b);
  add_knowledge_nodes(b);
  JsonValue cases = build_cases(b);
  mark_plates_without_cases(b);
  if (b.plates.empty() && b.cases_written == 0)
    return fail(error_coded(ErrorCode::ContentInvalid, "没有可转换的内容：既没有知识板块，也没有案例题。"));

  KnowledgeBase kb = kb_header(b.meta);
  JsonValue meta = build_meta(b, kb);
  JsonValue rk = build_rk(b, cases);
  kb.base = JsonValue::object();
  add(kb.base, "meta", std::move(meta));
  add(kb.base, "plates", JsonValue(JsonArray(std::make_move_iterator(b.plates.begin()),
                                             std::make_move_iterator(b.plates.end()))));
  add(kb.base, "kg", std::move(b.kg));
  add(kb.base, "cases", std::move(cases));
  add(kb.base, "rk", std::move(rk));
  return kb;
}

}  // namespace la
