/*
 * Turns one chapter into a question request, checks and repairs the questions that come back, and
 * brings each section to its planned number. Merging picks a chapter and section for each answer
 * element by name, passes its questions through the check and appends the kept ones; topping up
 * then runs once over the merged outline. The plan is addressed by chapter and section position,
 * so both must keep their order from planning until topping up, which is the step that removes
 * sections and chapters. Both steps count what they dropped or filled in the shared report.
 */
#include "generate/model/model_questions.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/utf8.h"
#include "base/util.h"
#include "generate/model/model_text.h"
#include "library/figures.h"

namespace la {
namespace {

// Fillers for a choice question with fewer than four options, taken in this order; one that the
// question already has is passed over.
constexpr std::array<std::string_view, 4> kDistractors = {
    "该说法只适用于与本节无关的场景",
    "所有情况下都不需要验证前提条件",
    "与本节讨论的主题没有直接关系",
    "仅适用于历史版本，当前已不再使用",
};
// Phrases that mark a question as a shell when its stem contains one. Options are not searched for
// them.
constexpr std::array<std::string_view, 5> kShellMarkers = {
    "这一表述属于本节", "以上都对", "以上均对", "以下说法正确的是", "下列表述中哪项正确",
};
// Compared as whole words after lower-casing and the removal of trailing marks, so the entries
// must be lower case and carry no closing punctuation.
constexpr std::array<std::string_view, 8> kTrueWords = {"正确", "对", "是", "true", "t", "√", "y", "yes"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Multiple is tested before judge, so a type that mentions both becomes multiple. An empty or
// unknown type becomes single.
std::string kind_of(std::string_view type) {
  const std::string t = ascii_lower(type);
  if (contains(t, "多选") || contains(t, "multiple")) return "multiple";
  if (contains(t, "判断") || contains(t, "judge") || contains(t, "true")) return "judge";
  return "single";
}

std::string difficulty_of(std::string_view text) {
  if (contains(text, "难")) return "难";
  if (contains(text, "易") || contains(text, "简单")) return "易";
  return "中";
}

std::string strip_trailing_marks(std::string_view text) {
  for (;;) {
    // The full-width marks take several bytes in UTF-8 and must be removed whole, or a broken
    // character would remain. The loop handles mixed endings: "True. !" becomes "True".
    if (text.ends_with("！")) text.remove_suffix(std::string_view("！").size());
    else if (text.ends_with("。")) text.remove_suffix(std::string_view("。").size());
    else if (!text.empty() && (text.back() == '!' || text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
    else return std::string(text);
  }
}

std::string judge_answer(const JsonValue* answer) {
  const std::vector<std::string> texts = json_strings(answer);
  // Only the first text counts. No text, or a word outside the list, is read as false.
  const std::string word = ascii_lower(strip_trailing_marks(trim(texts.empty() ? std::string() : texts.front())));
  for (std::string_view t : kTrueWords)
    if (word == t) return "正确";
  return "错误";
}

// A label is one letter from A to H followed directly by a mark, so "B、缓存" gives "缓存" while
// "Cache" stays whole. Only one label is removed.
std::string strip_option_label(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMarks = {".", "、", ":", "：", ")", "）"};
  if (!text.empty() && ((text[0] >= 'A' && text[0] <= 'H') || (text[0] >= 'a' && text[0] <= 'h')))
    for (std::string_view m : kMarks)
      if (text.substr(1).starts_with(m)) {
        text.remove_prefix(1 + m.size());
        break;
      }
  return std::string(trim(text));
}

std::vector<std::string> choice_options(const JsonValue* value) {
  std::vector<std::string> options;
  for (const std::string& raw : json_strings(value)) {
    // The label goes before the duplicate test, so "A. 缓存" and "C. 缓存" count as one option.
    std::string o = clean_text(strip_option_label(raw), 80);
    if (o.empty() || std::find(options.begin(), options.end(), o) != options.end()) continue;
    options.push_back(std::move(o));
  }
  while (options.size() < 4) {
    std::string extra;
    for (std::string_view d : kDistractors)
      if (std::find(options.begin(), options.end(), d) == options.end()) {
        extra = std::string(d);
        break;
      }
    if (extra.empty()) extra = "干扰项 " + std::to_string(options.size() + 1);
    options.push_back(std::move(extra));
  }
  // The loop above ensures at least four, and this drops the rest, so the letters A to D each have
  // an option to point at.
  options.resize(4);
  return options;
}

std::vector<std::string> answer_letters(const JsonValue* value, bool multiple) {
  std::string text;
  if (value && value->is_array()) text = join_strings(json_strings(value), "");
  else if (value && value->is_string()) text = value->as_string();
  std::vector<std::string> letters;
  // Other characters are ignored, so a list and a plain string are read alike: "b, D" gives B and
  // D. Bytes of multi-byte characters lie outside the ASCII range and cannot be taken for letters.
  for (char c : text) {
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (u >= 'A' && u <= 'D') letters.emplace_back(1, u);
  }
  // A single choice takes the first letter found, or A when there is none. A multiple choice needs
  // two different letters, so "CC" falls back to A and B.
  if (!multiple) return {letters.empty() ? std::string("A") : letters.front()};
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  if (letters.size() < 2) return {"A", "B"};
  return letters;
}

bool is_shell(const QuestionRecord& q) {
  for (std::string_view m : kShellMarkers)
    if (contains(q.stem, m)) return true;
  // An analysis that only repeats the stem, or has fewer than 12 characters after strip_punct,
  // explains nothing. The filler analysis set in check_question has 19 characters besides the
  // section name and punctuation, so it passes the length test.
  const std::string analysis = strip_punct(q.analysis);
  return analysis == strip_punct(q.stem) || utf8_count(analysis) < 12;
}

bool name_matches_chapter(std::string_view outline, std::string_view wanted) {
  return !wanted.empty() && (outline == wanted || contains(outline, wanted) || contains(wanted, outline));
}

// Containment runs one way here, unlike for chapters: the outline's "1.2 名称" matches a wanted
// "名称", but a wanted name longer than the outline's does not match.
bool name_matches_section(std::string_view outline, std::string_view wanted) {
  return !wanted.empty() && (outline == wanted || outline.ends_with(wanted) || contains(outline, wanted));
}

// Answer, analysis and tags are left out, so two questions that differ only in those count as
// repeats.
std::string question_key(const QuestionRecord& q) {
  return q.type + "|" + q.stem + "|" + join_strings(q.options, "");
}

}  // namespace

JsonValue section_brief(const SectionRecord& section, std::size_t max_points) {
  JsonValue points = JsonValue::array();
  for (std::size_t i = 0; i < section.points.size() && i < max_points; ++i) points.push(section.points[i].text);
  JsonValue o = JsonValue::object();
  json_set(o, "name", section.name);
  json_set(o, "summary", section.summary);
  json_set(o, "points", std::move(points));
  return o;
}

JsonValue question_job_user(const ChapterRecord& chapter, const std::vector<std::uint64_t>& targets,
                            std::string_view topic) {
  std::uint64_t largest = 1;
  for (std::uint64_t t : targets) largest = std::max(largest, t);
  JsonValue sections = JsonValue::array();
  for (std::size_t j = 0; j < chapter.sections.size(); ++j) {
    JsonValue o = section_brief(chapter.sections[j], chapter.sections[j].points.size());
    // A section with no target or a target of 0 still asks for one question. Targets {2, 0, 5}
    // give counts 2, 1 and 5, and countPerSection is 5.
    json_set(o, "count", std::max<std::uint64_t>(j < targets.size() ? targets[j] : 0, 1));
    sections.push(std::move(o));
  }
  JsonValue ch = JsonValue::object();
  json_set(ch, "name", chapter.name);
  json_set(ch, "summary", chapter.summary);
  json_set(ch, "sections", std::move(sections));
  JsonValue chapters = JsonValue::array();
  chapters.push(std::move(ch));
  JsonValue user = JsonValue::object();
  json_set(user, "instruction", "为以下章节出题，只输出 JSON；每个小节按 count 精确出题，不要多也不要少。");
  json_set(user, "topic", std::string(topic));
  json_set(user, "countPerSection", largest);
  json_set(user, "chapters", std::move(chapters));
  return user;
}

std::uint64_t question_job_max_tokens(const std::vector<std::uint64_t>& targets) {
  std::uint64_t sum = 0;
  for (std::uint64_t t : targets) sum += t;
  // 10 questions give 1200 + 2600 = 3800 tokens. Up to 3 stay at the floor of 2000, and from 27 on
  // the ceiling of 8000 applies.
  return std::clamp<std::uint64_t>(1200 + 260 * std::max<std::uint64_t>(sum, 1), 2000, 8000);
}

std::string bare_section_name(std::string_view name) {
  // A name made only of digits, dots and spaces gives an empty string.
  const std::size_t at = name.find_first_not_of("0123456789. ");
  return std::string(at == std::string_view::npos ? std::string_view() : name.substr(at));
}

CheckedQuestion check_question(const JsonValue& object, std::string_view bare_section) {
  CheckedQuestion out;
  if (!object.is_object()) return out;
  QuestionRecord& q = out.question;
  q.type = kind_of(json_text(object, "type"));
  q.stem = clean_field(json_text(object, "stem"), 300);
  // The verdict still has its start value no_stem here, so a question without a stem is turned
  // away before other fields are read.
  if (q.stem.empty()) return out;
  q.analysis = clean_text(json_text(object, "analysis"), 500);
  if (q.analysis.empty()) q.analysis = "本题考察「" + std::string(bare_section) + "」的核心表述，请结合本节知识点理解。";
  q.difficulty = difficulty_of(json_text(object, "difficulty"));
  const std::vector<std::string> tags = json_strings(json_get(object, "tags"));
  // The first four entries are looked at, and blank ones among them are not replaced by later
  // ones.
  for (std::size_t i = 0; i < tags.size() && i < 4; ++i)
    if (std::string t = clean_field(tags[i], 20); !t.empty()) q.tags.push_back(std::move(t));
  if (q.tags.empty()) q.tags.push_back(truncate_chars(bare_section, 20));
  q.figure = parse_figure(json_get(object, "figure"));
  if (q.type == "judge") {
    q.answer = {judge_answer(json_get(object, "answer"))};
    for (std::string_view prefix : {std::string_view("判断："), std::string_view("判断:")})
      if (q.stem.starts_with(prefix)) {
        // The trimmed view points into the stem itself, so it is copied into a new string before
        // the stem is overwritten.
        q.stem = std::string(trim(std::string_view(q.stem).substr(prefix.size())));
        break;
      }
  } else {
    q.options = choice_options(json_get(object, "options"));
    q.answer = answer_letters(json_get(object, "answer"), q.type == "multiple");
  }
  // Judged last, because the test reads the repaired stem and analysis, not the model's raw texts.
  out.verdict = is_shell(q) ? QuestionVerdict::shell : QuestionVerdict::kept;
  return out;
}

std::uint64_t section_question_limit(std::uint64_t target) {
  // Target 0 gives 10, 5 gives 20, and 495 or more gives 1000. The inner min keeps the doubling
  // from overflowing on a huge target.
  return std::min(kMaxSectionQuestions, 2 * std::min(target, kMaxSectionQuestions) + 10);
}

void merge_question_answer(const JsonValue& answer, std::vector<ChapterRecord>& chapters, std::size_t job_chapter,
                           const QuestionPlan& plan, JsonValue& report) {
  const JsonValue* sections = answer.is_object() ? json_get(answer, "sections") : nullptr;
  if (!sections || !sections->is_array()) return;
  for (const JsonValue& element : sections->as_array()) {
    if (!element.is_object()) continue;
    const std::string wanted_chapter = json_text(element, "chapter");
    // An element whose chapter name is empty or unknown stays with the chapter the call was made
    // for; the first match in outline order wins.
    std::size_t c = job_chapter;
    for (std::size_t i = 0; i < chapters.size(); ++i)
      if (name_matches_chapter(chapters[i].name, wanted_chapter)) {
        c = i;
        break;
      }
    if (c >= chapters.size()) continue;
    ChapterRecord& chapter = chapters[c];
    const std::string wanted_section = json_text(element, "section");
    std::size_t j = 0;
    while (j < chapter.sections.size() && !name_matches_section(chapter.sections[j].name, wanted_section)) ++j;
    // In a chapter with one section the name does not matter. With several, an element that
    // matches none is skipped, since its place would be a guess.
    if (j == chapter.sections.size() && chapter.sections.size() == 1) j = 0;
    if (j == chapter.sections.size()) continue;
    SectionRecord& section = chapter.sections[j];
    const std::string bare = bare_section_name(section.name);
    const JsonValue* questions = json_get(element, "questions");
    if (!questions || !questions->is_array()) continue;
    const std::uint64_t limit = section_question_limit(c < plan.size() && j < plan[c].size() ? plan[c][j] : 0);
    std::uint64_t over = 0;
    for (const JsonValue& q : questions->as_array()) {
      // The size includes questions from earlier elements and answers, so repeating a section does
      // not raise its limit. Entries beyond it are counted without being checked.
      if (section.questions.size() >= limit) {
        ++over;
        continue;
      }
      CheckedQuestion checked = check_question(q, bare);
      // Shells are counted; entries without a stem are dropped without a count.
      if (checked.verdict == QuestionVerdict::shell) bump_counter(report, "shellDropped");
      if (checked.verdict == QuestionVerdict::kept) section.questions.push_back(std::move(checked.question));
    }
    if (over > 0) bump_counter(report, "questionsOverLimit", over);
  }
}

void top_up_questions(std::vector<ChapterRecord>& chapters, const QuestionPlan& plan, bool total_given,
                      JsonValue& report, const OfflineGenerator& offline) {
  const auto offline_questions = offline.questions_over(chapters);  // the outline as it stands after merging
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    std::vector<SectionRecord> kept;
    for (std::size_t j = 0; j < chapters[c].sections.size(); ++j) {
      SectionRecord& s = chapters[c].sections[j];
      const std::uint64_t target = c < plan.size() && j < plan[c].size() ? plan[c][j] : 0;
      // A section without a target is left out of the kept list, together with any questions
      // merged into it.
      if (target == 0) continue;
      // With target 5 and 8 questions, the first 5 stay if a total was given, otherwise all 8 do.
      // With 3 questions, 2 are asked from the offline generator in both cases.
      if (total_given && s.questions.size() > target) s.questions.resize(static_cast<std::size_t>(target));
      if (s.questions.size() < target) {
        for (QuestionRecord& q : offline_questions(s, target - s.questions.size())) s.questions.push_back(std::move(q));
        bump_counter(report, "sectionsFilled");
      }
      std::set<std::string> seen;
      // Runs after the top-up so that offline questions are compared with the model's too; the
      // earlier one stays. Nothing is added afterwards, so a section can end below its target. The
      // set is captured by reference because the algorithm may copy the predicate.
      std::erase_if(s.questions, [&](const QuestionRecord& q) { return !seen.insert(question_key(q)).second; });
      kept.push_back(std::move(s));
    }
    chapters[c].sections = std::move(kept);
  }
  // Chapters are removed only after the loop, because removing one earlier would shift the
  // positions that the plan is read by. A chapter without sections stays if it has cases.
  std::erase_if(chapters, [](const ChapterRecord& ch) { return ch.sections.empty() && ch.cases.empty(); });
}

}  // namespace la
