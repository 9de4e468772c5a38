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
  obj.as_object().push_back(JsonMember{std::string(key), std::move(value)});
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
  ImageContext images(base_folder);
  static const JsonValue kNone;
  const JsonValue* meta_ptr = json_get(library, "meta");
  const JsonValue& meta = meta_ptr ? *meta_ptr : kNone;
  const JsonValue* knowledge = json_get(library, "knowledge");
  const JsonArray& source_areas = knowledge ? member_array(*knowledge, "plates") : member_array(kNone, "");
  const JsonArray& chapters = member_array(library, "chapters");

  // Areas and their knowledge nodes.
  std::vector<JsonValue> plates;
  std::map<std::string, size_t> area_by_id;
  std::map<std::string, size_t> area_by_name;
  std::map<std::string, std::string> area_by_chapter;
  JsonValue kg = JsonValue::object();
  size_t points = 0, exam = 0;
  for (size_t i = 0; i < source_areas.size(); ++i) {
    const JsonValue& a = source_areas[i];
    JsonValue plate = JsonValue::object();
    const std::string id = json_text_or(a, "id", "p" + std::to_string(i));
    const std::string name = json_text_or(a, "name", "板块 " + std::to_string(i + 1));
    add(plate, "id", id);
    add(plate, "name", name);
    add(plate, "color", json_text_or(a, "color", kPalette[i % kPalette.size()]));
    area_by_id[id] = plates.size();
    area_by_name[name] = plates.size();
    plates.push_back(std::move(plate));
  }
  for (size_t i = 0; i < source_areas.size(); ++i) {
    const JsonValue& a = source_areas[i];
    points += member_array(a, "points").size();
    exam += member_array(a, "exam").size();
    JsonValue node = JsonValue::object();
    add(node, "lead", json_trimmed_text(a, "lead"));
    add(node, "points", array_copy(a, "points"));
    add(node, "exam", array_copy(a, "exam"));
    std::string diagram;
    if (const std::string ref = json_text(a, "diagram"); !ref.empty()) {
      const FigureResult fig = resolve_figure(ref, images);
      if (fig.kind == FigureResult::Kind::svg) diagram = fig.text;
      if (fig.kind == FigureResult::Kind::picture)
        diagram = "<img src=\"" + escape_attr(fig.text) + "\" alt=\"\">";
    }
    add(node, "diagram", diagram);
    add(node, "diagramNote", json_trimmed_text(a, "diagramNote"));
    json_set(kg, *json_as_str(json_get(plates[i], "id")), std::move(node));
    for (const auto& ch : member_array(a, "chapters"))
      if (ch.is_string() && !ch.as_string().empty())
        area_by_chapter.try_emplace(ch.as_string(), *json_as_str(json_get(plates[i], "id")));
  }

  std::vector<FlatQuestion> flat;
  for (size_t ci = 0; ci < chapters.size(); ++ci)
    for (const auto& section : member_array(chapters[ci], "sections"))
      for (const auto& q : member_array(section, "questions"))
        flat.push_back({&q, &chapters[ci], ci, &section});

  // Cases.
  JsonValue special_lists[kSpecial.size()] = {JsonValue::array(), JsonValue::array(),
                                              JsonValue::array(), JsonValue::array()};
  JsonValue plate_lists = JsonValue::object();
  std::map<std::string, size_t> counters;
  size_t cases_written = 0;
  for (const FlatQuestion& f : flat) {
    const JsonValue& q = *f.question;
    if (json_text(q, "type") != "case") continue;
    const std::string chapter_name = json_text(*f.chapter, "name");
    const std::string section_name = json_text(*f.section, "name");
    const std::string title = json_trimmed_text(q, "title");
    const std::string category = json_text(q, "category");
    const std::string text = case_text(q);
    const std::string answer = case_answer(q);
    const std::string note = json_trimmed_text(q, "quickNote");
    const std::string cat = title.empty() ? chapter_name : title;

    const auto special = std::find_if(kSpecial.begin(), kSpecial.end(),
                                      [&](const auto& s) { return s.key == category; });
    JsonValue item = JsonValue::object();
    if (special != kSpecial.end()) {
      if (special->key == "pred") {
        add(item, "tag", title);
        add(item, "hot", 0);
        add(item, "q", text);
        add(item, "a", answer);
        add(item, "k", note);
        add(item, "ch", chapter_name);
        add(item, "sec", section_name);
      } else if (special->key == "fill") {
        add(item, "cat", cat);
        add(item, "q", text);
        add(item, "a", answer);
        add_figure(item, q, images);
        add(item, "k", note);
        add(item, "ch", chapter_name);
        add(item, "sec", section_name);
      } else {
        const bool basic = json_text(q, "difficulty") == "易";
        add(item, "cat", cat);
        add(item, "lvl", basic ? "基础" : "进阶");
        add(item, "q", text);
        add(item, "a", answer);
        add(item, "k", note);
        add(item, "ch", chapter_name);
        add(item, "sec", section_name);
        add(item, "group", basic ? "基础辨析" : "进阶实战");
      }
      special_lists[special - kSpecial.begin()].push(std::move(item));
      ++counters[std::string(special->key)];
      ++cases_written;
      continue;
    }

    std::string area;
    const std::string label = json_trimmed_text(q, "categoryLabel");
    if (!label.empty()) {
      if (auto by_name = area_by_name.find(label); by_name != area_by_name.end())
        area = *json_as_str(json_get(plates[by_name->second], "id"));
      else if (area_by_id.count(label))
        area = label;
    }
    if (area.empty()) {
      if (auto by_chapter = area_by_chapter.find(chapter_name); by_chapter != area_by_chapter.end())
        area = by_chapter->second;
    }
    if (area.empty()) {
      area = "c" + std::to_string(f.chapter_pos);
      if (!area_by_id.count(area)) {
        JsonValue plate = JsonValue::object();
        add(plate, "id", area);
        add(plate, "name", chapter_name);
        add(plate, "color", kPalette[plates.size() % kPalette.size()]);
        area_by_id[area] = plates.size();
        plates.push_back(std::move(plate));
        JsonValue node = JsonValue::object();
        add(node, "lead", "本章案例归类（未在知识图谱中单独梳理）。");
        add(node, "points", JsonValue::array());
        add(node, "exam", JsonValue::array());
        add(node, "diagram", "");
        add(node, "diagramNote", "");
        json_set(kg, area, std::move(node));
      }
    }
    add(item, "q", text);
    add(item, "a", answer);
    add(item, "k", note);
    add(item, "ch", chapter_name);
    add(item, "sec", section_name);
    add_figure(item, q, images);
    if (JsonValue* list = json_get(plate_lists, area))
      list->push(std::move(item));
    else
      add(plate_lists, area, JsonValue(JsonArray{std::move(item)}));
    ++counters[area];
    ++cases_written;
  }

  for (JsonValue& plate : plates) {
    const auto c = counters.find(*json_as_str(json_get(plate, "id")));
    if (c == counters.end() || c->second == 0) add(plate, "noCase", 1);
  }

  // Chapter statistics.
  JsonValue chapter_stats = JsonValue::array();
  JsonValue plate_name = JsonValue::object();
  size_t section_total = 0;
  for (size_t ci = 0; ci < chapters.size(); ++ci) {
    const JsonValue& chapter = chapters[ci];
    const std::string name = json_text(chapter, "name");
    const JsonArray& sections = member_array(chapter, "sections");
    section_total += sections.size();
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
    const std::string key = "c" + std::to_string(ci);
    const auto by_chapter = area_by_chapter.find(name);
    JsonValue stats = JsonValue::object();
    add(stats, "name", name);
    add(stats, "secs", sections.size());
    add(stats, "total", qs.size());
    add(stats, "ch", choice);
    add(stats, "ca", cases);
    add(stats, "es", essays);
    add(stats, "plate", by_chapter != area_by_chapter.end() ? by_chapter->second : key);
    add(stats, "kps", pairs_json(count_tags(qs), kChapterTags));
    chapter_stats.push(std::move(stats));
    json_set(plate_name, key, name);
  }

  JsonValue case_plate = JsonValue::object();
  for (const auto& s : kSpecial) {
    const auto c = counters.find(std::string(s.key));
    if (c == counters.end() || c->second == 0) continue;
    json_set(case_plate, s.key, c->second);
    json_set(plate_name, s.key, s.name);
  }
  for (const auto& m : plate_lists.as_object())
    json_set(case_plate, m.key, m.value.as_array().size());

  std::vector<const JsonValue*> case_questions;
  for (const FlatQuestion& f : flat)
    if (json_text(*f.question, "type") == "case") case_questions.push_back(f.question);
  auto case_top = count_tags(case_questions);
  if (case_top.empty()) {
    for (const auto& m : case_plate.as_object()) {
      const auto shown = json_as_str(json_get(plate_name, m.key));
      case_top.emplace_back(shown ? *shown : m.key, static_cast<size_t>(m.value.as_number()));
    }
    sort_by_count(case_top);
  }

  std::vector<std::pair<std::string, size_t>> case_sections;
  for (const auto& chapter : chapters)
    for (const auto& section : member_array(chapter, "sections")) {
      size_t n = 0;
      for (const auto& q : member_array(section, "questions"))
        if (json_text(q, "type") == "case") ++n;
      if (n > 0) case_sections.emplace_back(json_text(section, "name"), n);
    }
  sort_by_count(case_sections);

  JsonValue essays = JsonValue::array();
  std::map<std::string, size_t> type_counts;
  for (const FlatQuestion& f : flat) {
    const std::string type = json_text(*f.question, "type");
    ++type_counts[type];
    if (type != "essay") continue;
    std::string title = json_trimmed_text(*f.question, "title");
    essays.push(!title.empty() ? title
                               : take_chars(json_trimmed_text(*f.question, "requirements"),
                                            kEssayChars));
  }

  if (plates.empty() && cases_written == 0)
    return fail(error_coded(ErrorCode::ContentInvalid, "没有可转换的内容：既没有知识板块，也没有案例题。"));

  auto type_count = [&](const char* t) {
    const auto c = type_counts.find(t);
    return c == type_counts.end() ? size_t{0} : c->second;
  };

  KnowledgeBase kb;
  kb.title = json_text_or(meta, "title", "学习资料") + " · 学习资料";
  kb.slug = json_text(meta, "slug");
  kb.source_file = json_text(meta, "sourceFile");
  kb.license = json_text(meta, "license");
  kb.rights = json_text(meta, "rights");

  JsonValue counts = JsonValue::object();
  add(counts, "plates", plates.size());
  add(counts, "points", points);
  add(counts, "exam", exam);
  add(counts, "cases", cases_written);
  add(counts, "rkChapters", chapters.size());
  add(counts, "essays", type_count("essay"));
  JsonValue out_meta = JsonValue::object();
  add(out_meta, "title", kb.title);
  add(out_meta, "source", kb.source_file);
  add(out_meta, "builtAt", today_date());
  add(out_meta, "counts", std::move(counts));
  add(out_meta, "slug", kb.slug);
  add(out_meta, "license", kb.license);
  add(out_meta, "rights", kb.rights);
  add(out_meta, "author", json_text(meta, "author"));

  JsonValue cases = JsonValue::object();
  for (size_t i = 0; i < kSpecial.size(); ++i) add(cases, kSpecial[i].key, std::move(special_lists[i]));
  add(cases, "plate", std::move(plate_lists));

  JsonValue overview = JsonValue::object();
  add(overview, "total", flat.size());
  add(overview, "chapters", chapters.size());
  add(overview, "sections", section_total);
  add(overview, "choice", type_count("single") + type_count("multiple") + type_count("judge"));
  add(overview, "case", type_count("case"));
  add(overview, "essay", type_count("essay"));

  JsonValue rk = JsonValue::object();
  add(rk, "overview", std::move(overview));
  add(rk, "chapters", std::move(chapter_stats));
  add(rk, "caseTop", pairs_json(case_top, kCaseTopPairs));
  add(rk, "casePlate", std::move(case_plate));
  add(rk, "caseSecArr", pairs_json(case_sections, kCaseSections));
  add(rk, "essays", std::move(essays));
  add(rk, "plateName", std::move(plate_name));

  JsonValue base = JsonValue::object();
  add(base, "meta", std::move(out_meta));
  add(base, "plates", JsonValue(JsonArray(std::make_move_iterator(plates.begin()),
                                          std::make_move_iterator(plates.end()))));
  add(base, "kg", std::move(kg));
  add(base, "cases", std::move(cases));
  add(base, "rk", std::move(rk));
  kb.base = std::move(base);
  return kb;
}

}  // namespace la
