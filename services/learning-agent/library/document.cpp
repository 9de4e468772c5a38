/*
 * Builds the JSON document bottom-up from the library record: small builders make the question,
 * case, section and plate objects, and the chapter and document builders move these into their
 * parents. Ids and figure names come out of the same walk, because both depend on a record's
 * place. One StableIds object is passed through all the chapters, so repeated content is numbered
 * in reading order across the whole document. Figures are only named and referenced here; nothing
 * in this code draws or writes them.
 */
#include "library/document.h"

#include <algorithm>
#include <utility>

#include "base/hash.h"
#include "base/util.h"

namespace la {
namespace {

// Pads only below 10, so 7 gives 07 and 100 gives 100. Wider numbers stay valid names because
// is_figure_file_name asks for two or more digits.
std::string two_digits(std::size_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

JsonValue string_array(const std::vector<std::string>& items) {
  JsonValue a = JsonValue::array();
  for (const std::string& s : items) a.push(s);
  return a;
}

// The section name and index are part of the key, so moving a question changes its id, while
// editing its analysis, difficulty or tags does not. The chapter is left out: equal questions at
// the same index of equally named sections in two chapters share a key, and StableIds::claim tells
// them apart with its counter.
std::string question_key(const QuestionRecord& q, std::string_view section, std::size_t position) {
  return q.type + "|" + q.stem + "|" + join_strings(q.options, "\n") + "|" + join_strings(q.answer, "\n") + "|" +
         std::string(section) + "|" + std::to_string(position);
}

// Up to three tags of its own, a question is also filed under its chapter.
std::vector<std::string> question_tags(const QuestionRecord& q, const std::string& chapter) {
  std::vector<std::string> tags = q.tags;
  // Three tags plus the chapter make four, while a question that brings four or more keeps just
  // its own. The search avoids a second copy when the chapter is already among the tags.
  if (tags.size() <= 3 && std::find(tags.begin(), tags.end(), chapter) == tags.end()) tags.push_back(chapter);
  return tags;
}

JsonValue question_object(const QuestionRecord& q, const std::string& id, const std::string& chapter,
                          const std::string& figure_file) {
  std::string stem = q.stem;
  if (!figure_file.empty()) {
    const std::string ref = figure_markdown_ref(figure_file);
    // A stem that already carries this reference keeps it where the text placed it; otherwise the
    // figure follows the end of the stem.
    if (stem.find(ref) == std::string::npos) stem += ref;
  }
  JsonValue o = JsonValue::object();
  json_set(o, "id", id);
  json_set(o, "type", q.type);
  json_set(o, "title", "");
  json_set(o, "stem", std::move(stem));
  json_set(o, "material", "");
  json_set(o, "options", string_array(q.options));
  json_set(o, "answer", string_array(q.answer));
  json_set(o, "analysis", q.analysis);
  json_set(o, "note", "");
  json_set(o, "difficulty", q.difficulty);
  json_set(o, "tags", string_array(question_tags(q, chapter)));
  json_set(o, "source", "");
  json_set(o, "score", JsonValue());
  return o;
}

JsonValue case_object(const CaseRecord& c, const std::string& id, const std::string& chapter,
                      const std::string& figure_file) {
  JsonValue subs = JsonValue::array();
  for (std::size_t i = 0; i < c.sub_questions.size(); ++i) {
    const SubQuestion& s = c.sub_questions[i];
    JsonValue o = JsonValue::object();
    // Sub-question ids are built from the case id without a claim of their own. Claimed ids have
    // no underscore after the q_ prefix, so a suffix such as _1 cannot make one equal to a claimed
    // id.
    json_set(o, "id", id + "_" + std::to_string(i + 1));
    json_set(o, "stem", s.stem);
    json_set(o, "answer", s.answer);
    json_set(o, "analysis", s.analysis);
    json_set(o, "score", JsonValue());
    json_set(o, "tags", JsonValue::array());
    subs.push(std::move(o));
  }
  JsonValue o = JsonValue::object();
  json_set(o, "id", id);
  json_set(o, "type", "case");
  json_set(o, "title", c.title);
  json_set(o, "stem", "");
  json_set(o, "material", c.material);
  json_set(o, "answer", JsonValue());
  json_set(o, "analysis", c.analysis);
  json_set(o, "difficulty", c.difficulty);
  json_set(o, "tags", string_array(c.tags));
  json_set(o, "source", "");
  json_set(o, "score", JsonValue());
  json_set(o, "subQuestions", std::move(subs));
  json_set(o, "note", "");
  json_set(o, "category", c.category);
  json_set(o, "categoryLabel", chapter);
  json_set(o, "quickNote", c.quick_note);
  // A case keeps its figure as a plain path in a member of its own, not as a Markdown reference in
  // its text; without a figure the member is an empty string.
  json_set(o, "figure", figure_file.empty() ? std::string() : std::string(kImageRefPrefix) + figure_file);
  return o;
}

JsonValue section_object(std::string_view name, JsonValue questions) {
  JsonValue o = JsonValue::object();
  json_set(o, "name", name);
  json_set(o, "questions", std::move(questions));
  return o;
}

JsonValue chapter_object(const ChapterRecord& ch, std::size_t c, StableIds& ids) {
  JsonValue sections = JsonValue::array();
  for (std::size_t s = 0; s < ch.sections.size(); ++s) {
    const SectionRecord& sec = ch.sections[s];
    JsonValue questions = JsonValue::array();
    for (std::size_t q = 0; q < sec.questions.size(); ++q) {
      const QuestionRecord& rec = sec.questions[q];
      // Claims must follow reading order, one for each record: among equal keys the first gets the
      // bare id, so skipping or reordering a call would shift the counters of the later ones.
      const std::string id = ids.claim(question_key(rec, sec.name, q));
      const std::string figure = rec.figure ? question_figure_name(c + 1, s + 1, q + 1) : std::string();
      questions.push(question_object(rec, id, ch.name, figure));
    }
    sections.push(section_object(sec.name, std::move(questions)));
  }
  if (!ch.cases.empty()) {
    // Cases belong to the chapter; the tree has no place for them but its last section.
    if (sections.as_array().empty()) sections.push(section_object("案例精析", JsonValue::array()));
    // The pointer reaches into the section already stored in the array, so nothing may be added to
    // sections while it is in use. It is found because section_object always writes a questions
    // member.
    JsonValue* last = json_get(sections.as_array().back(), "questions");
    for (std::size_t b = 0; b < ch.cases.size(); ++b) {
      const CaseRecord& kase = ch.cases[b];
      const std::string key = "case|" + kase.title + "|" + kase.material + "|" + ch.name + "|" + std::to_string(b);
      const std::string figure = kase.figure ? case_figure_name(c + 1, b + 1) : std::string();
      last->push(case_object(kase, ids.claim(key), ch.name, figure));
    }
  }
  JsonValue o = JsonValue::object();
  json_set(o, "name", ch.name);
  json_set(o, "sections", std::move(sections));
  return o;
}

JsonValue plate_object(const PlateRecord& p, std::size_t k) {
  JsonValue o = JsonValue::object();
  json_set(o, "id", p.id);
  json_set(o, "name", p.name);
  json_set(o, "color", p.color);
  json_set(o, "lead", p.lead);
  json_set(o, "points", string_array(p.points));
  json_set(o, "exam", string_array(p.exam));
  json_set(o, "chapters", string_array(p.chapters));
  json_set(o, "diagram", std::string(kImageRefPrefix) + plate_figure_name(k + 1));
  json_set(o, "diagramNote", plate_diagram_note(p.name, p.points.size()));
  return o;
}

JsonValue meta_object(const PackageMeta& m, std::string_view built_at) {
  JsonValue o = JsonValue::object();
  json_set(o, "slug", m.slug);
  json_set(o, "title", m.title);
  json_set(o, "subject", m.subject);
  json_set(o, "category", m.category);
  json_set(o, "rights", m.rights);
  json_set(o, "license", m.license);
  json_set(o, "version", m.version);
  json_set(o, "updated", m.updated);
  json_set(o, "language", m.language);
  json_set(o, "exam", m.exam);
  json_set(o, "year", m.year);
  json_set(o, "author", m.author);
  json_set(o, "tags", string_array(m.tags));
  json_set(o, "description", m.description);
  json_set(o, "sourceFile", "library.md");
  json_set(o, "builtAt", built_at);
  json_set(o, "assets", JsonValue::array());
  return o;
}

}  // namespace

std::string plate_figure_name(std::size_t plate) { return "plate-" + two_digits(plate) + ".svg"; }

std::string case_figure_name(std::size_t chapter, std::size_t kase) {
  return "case-" + two_digits(chapter) + "-" + two_digits(kase) + ".svg";
}

std::string question_figure_name(std::size_t chapter, std::size_t section, std::size_t question) {
  return "q-" + two_digits(chapter) + "-" + two_digits(section) + "-" + two_digits(question) + ".svg";
}

// Tries the prefixes in turn; since none is the start of another, the first that fits decides. For
// case-01-02.svg the suffix and case- are cut, then 01, a hyphen and 02 are consumed, and the
// empty rest means true. plate-1.svg fails for its single digit, plate-01-02.svg for what is left
// over.
bool is_figure_file_name(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kForms[] = {{"plate-", 1}, {"case-", 2}, {"q-", 3}};
  if (!name.ends_with(".svg")) return false;
  name.remove_suffix(4);
  for (const auto& [prefix, numbers] : kForms) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    for (int i = 0; i < numbers; ++i) {
      if (i > 0 && !rest.starts_with('-')) return false;
      if (i > 0) rest.remove_prefix(1);
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits < 2) return false;
      rest.remove_prefix(digits);
    }
    return rest.empty();
  }
  return false;
}

std::string figure_markdown_ref(std::string_view file_name) {
  return " ![](" + std::string(kImageRefPrefix) + std::string(file_name) + ")";
}

std::string StableIds::claim(std::string_view key) {
  std::string hash = sha1_hex(key).substr(0, 10);
  // operator[] starts an unseen digest at 0, so the first claim gets the bare id. A second claim
  // reads 1 and appends 2: digest 00aa11bb22 gives q_00aa11bb22, then q_00aa11bb222.
  const std::uint64_t before = claims_[hash]++;
  return before == 0 ? "q_" + hash : "q_" + hash + std::to_string(before + 1);
}

std::string plate_diagram_note(std::string_view plate_name, std::size_t points) {
  return std::string(plate_name) + " 的结构关系示意，共 " + std::to_string(points) + " 个要点。";
}

JsonValue library_document(const LibraryRecord& library, const PackageMeta& meta, std::string_view built_at) {
  // A fresh object for each call, so the ids depend on this library alone and not on documents
  // built earlier.
  StableIds ids;
  JsonValue chapters = JsonValue::array();
  for (std::size_t c = 0; c < library.chapters.size(); ++c) chapters.push(chapter_object(library.chapters[c], c, ids));
  JsonValue plates = JsonValue::array();
  for (std::size_t k = 0; k < library.plates.size(); ++k) plates.push(plate_object(library.plates[k], k));
  JsonValue knowledge = JsonValue::object();
  json_set(knowledge, "plates", std::move(plates));

  JsonValue doc = JsonValue::object();
  json_set(doc, "schema", "plexa/v1");
  json_set(doc, "meta", meta_object(meta, built_at));
  json_set(doc, "chapters", std::move(chapters));
  json_set(doc, "knowledge", std::move(knowledge));
  return doc;
}

}  // namespace la
