// The offline generator's items: the questions and cases themselves, built from the
// knowledge points.
#include <algorithm>

#include "generate/mock/mockgen.h"
#include "base/util.h"

namespace la {
namespace {

// A point "**名称**：说明（关联：…）" as the plain fact "名称：说明": what a learner reads in an
// offline question or case carries no Markdown marker and no relation note.
std::string plain_fact(std::string_view point) {
  std::string fact(trim(point));
  if (fact.starts_with("**")) {
    const std::size_t close = fact.find("**", 2);
    // The search starts behind the opening marker, which it would otherwise find again.
    if (close != std::string::npos) {
      const std::string name(trim(std::string_view(fact).substr(2, close - 2)));
      std::string_view rest = std::string_view(fact).substr(close + 2);
      // Drops a run of colons of either width, so that exactly one full-width colon is put back
      // below: "**栈**：:后进先出" becomes "栈：后进先出".
      for (bool more = true; more;) {
        more = false;
        if (rest.starts_with("：")) rest.remove_prefix(std::string_view("：").size()), more = true;
        else if (rest.starts_with(":")) rest.remove_prefix(1), more = true;
      }
      rest = trim(rest);
      fact = rest.empty() ? name : name + "：" + std::string(rest);
    }
  }
  for (std::string_view open : {std::string_view("（关联"), std::string_view("（二级")}) {
    for (std::size_t at; (at = fact.find(open)) != std::string::npos;) {
      const std::size_t close = fact.find("）", at);
      // A note without its closing bracket stays in the text; going on would find the same opening
      // again without end.
      if (close == std::string::npos) break;
      fact.erase(at, close + std::string_view("）").size() - at);
    }
  }
  // A bold run inside the text loses its markers too; cut to a budget it could lose its partner.
  for (std::size_t at; (at = fact.find("**")) != std::string::npos;) fact.erase(at, 2);
  return std::string(trim(fact));
}

// Removes a leading run of '*' and '-' with the white space after it, so "- 甲" reads "甲".
std::string strip_option_marks(std::string_view option) {
  std::size_t i = 0;
  while (i < option.size() && (option[i] == '*' || option[i] == '-')) ++i;
  return std::string(trim(option.substr(i)));
}

// Builds a four-option question: the point's own fact, up to three facts from sections of other
// names in outline order, and numbered filler statements for those still lacking. The position of
// the right option follows from the hash of the point, so the same outline gives the same question
// again.
QuestionRecord single_question(const KnowledgePoint& point, const std::string& bare, const std::string& section,
                               const MockFacts& facts) {
  const std::string correct = option_fact(point.text);
  std::vector<std::string> distractors;
  facts.for_each_fact_outside(section, [&](std::string_view d) {
    // A fact that reads like the correct option would make two right answers, so it is passed
    // over; returning false at three ends the walk early.
    if (!d.empty() && d != correct) distractors.emplace_back(d);
    return distractors.size() < 3;
  });
  // n starts behind the distractors found: with one found, the fillers are numbered 2 and 3. The
  // number keeps the fillers different from each other.
  for (std::size_t n = distractors.size() + 1; n <= 3; ++n)
    distractors.push_back("该说法只适用于与「" + bare + "」无关的场景（干扰项 " + std::to_string(n) + "）");

  const std::string pool[4] = {correct, distractors[0], distractors[1], distractors[2]};
  const std::uint64_t h = hash32(point.text);
  QuestionRecord q;
  q.type = "single";
  // Rotates the pool by the hash. With h % 4 == 1 the order is pool[1], pool[2], pool[3], pool[0],
  // so the correct option comes last and the answer is D.
  for (std::uint64_t k = 0; k < 4; ++k) q.options.push_back(pool[(h + k) % 4]);
  // The search has to come before the marks are stripped, as a stripped option may no longer equal
  // `correct`.
  const auto hit = std::find(q.options.begin(), q.options.end(), correct);
  q.answer = {std::string(1, static_cast<char>('A' + (hit - q.options.begin())))};
  for (std::string& o : q.options) o = strip_option_marks(o);
  q.stem = "关于「" + bare + "」，下列说法正确的是？";
  q.analysis = "原文依据：" + clean_snippet(plain_fact(point.text), 90);
  q.difficulty = point.weight < 6 ? "中" : "易";
  q.tags = {bare};
  const std::string label = point_label(point.text, bare);
  // The label is a second tag just when it says more than the section name does.
  if (label != bare) q.tags.push_back(label);
  return q;
}

// An even hash states the point itself; an odd one borrows a statement from another section,
// which the learner must recognise as not belonging here.
QuestionRecord judge_question(const KnowledgePoint& point, const std::string& bare, const std::string& section,
                              const MockFacts& facts) {
  QuestionRecord q;
  q.type = "judge";
  q.difficulty = "中";
  q.tags = {bare};
  // The section name goes into this hash, so a point repeated under another name may get the other
  // kind of statement there.
  if (hash32(point.text + bare) % 2 == 0) {
    q.stem = "判断：「" + clean_snippet(plain_fact(point.text), 64) + "」这一表述符合「" + bare + "」的内容。";
    q.answer = {"正确"};
    q.analysis = "原文在「" + bare + "」中给出了该表述。";
    return q;
  }
  // The raw section name is passed, not the bare one, because the index is keyed by names as the
  // outline holds them.
  const MockFacts::Borrowed borrowed = facts.borrow(section, point.text, hash32(point.text));
  const std::string_view statement = borrowed.text;
  const std::string origin = borrowed.origin.empty() ? std::string("其他小节") : strip_heading_number(borrowed.origin);
  q.stem = "判断：「" + clean_snippet(plain_fact(statement), 64) + "」这一表述符合「" + bare + "」的内容。";
  q.answer = {"错误"};
  q.analysis = "该表述来自「" + origin + "」，不能归入「" + bare + "」。";
  return q;
}


// Fills a fixed case text from one section: t is the topic shown, k the key term, and the first
// two facts serve as premise and constraint. b counts from zero within the chapter, so its first
// case is titled 案例1.
CaseRecord one_case(const ChapterRecord& chapter, const SectionRecord& section, std::size_t b,
                    std::string_view plate_name) {
  const std::string d = chapter.summary.empty() ? chapter.name : chapter.summary;
  std::string t = strip_heading_number(section.name);
  if (t.empty()) t = strip_heading_number(chapter.name);
  if (t.empty()) t = "本节";
  std::vector<std::string> facts;
  // Points that come out empty as plain facts are dropped here, so the first and second facts
  // below are ones with text.
  for (const KnowledgePoint& p : section.points)
    if (std::string f = plain_fact(p.text); !f.empty()) facts.push_back(std::move(f));
  std::string k = t;
  if (!facts.empty()) {
    const std::string& first = facts.front();
    // The key term is the part before the first colon of either width: "栈：后进先出" gives "栈". Without
    // a colon both searches give npos, the smaller is still npos, and the first 30 characters of
    // the fact are taken.
    k = take_chars(std::string_view(first).substr(0, std::min(first.find("："), first.find(':'))), 30);
  }
  std::string background = join_strings(facts, "；");
  if (facts.empty()) background = section.summary.empty() ? chapter.summary : section.summary;
  const std::string premise = facts.empty() ? k : facts[0];
  // A single fact serves as the premise alone; the constraint then falls back to the key term.
  const std::string constraint = facts.size() < 2 ? k : facts[1];

  CaseRecord c;
  c.title = t + "案例" + std::to_string(b + 1);
  c.category = std::string(plate_name);
  c.material = "【背景】" + d + "。本案例围绕「" + t + "」展开，需要在给定约束下判断「" + k +
               "」的适用条件。\n【场景】资料给出了「" + t + "」的原则与要点，但实际执行中出现边界情形：条件相互冲突，需要依据「" +
               k + "」逐项核对后给出结论。";
  c.analysis = "【分析过程】\n1. 先确认前提：" + premise + "\n2. 再比对约束：" + constraint + "\n3. 最后核对结论是否满足「" + t +
               "」的要求。\n【结论总结】应按「" + k + "」的定义先判断适用边界，再用材料中的事实逐条验证，最后给出可执行的结论。";
  c.quick_note = "识别场景 → 确认" + k + " → 比对约束 → 给出结论";
  c.difficulty = "中";
  c.tags = {t};
  c.sub_questions.push_back({"结合材料，说明「" + t + "」中「" + k + "」的适用条件与判断依据。",
                             background + "。据此可确定本案例的结论。", "按定义、适用条件、材料比对三步作答。"});
  c.sub_questions.push_back({"如果材料中的约束发生变化，结论应如何调整？",
                             "先检查变化是否触及「" + k + "」的适用边界；若仍满足前提则维持原结论，否则按新的约束重新判断并说明依据。",
                             "考察边界条件与结论的对应关系。"});
  return c;
}

}  // namespace

// Markers and notes go before the cut, so they take nothing from the 58 characters. The index and
// the correct option both pass through here, which makes comparing them meaningful.
std::string option_fact(std::string_view point) { return clean_snippet(plain_fact(point), 58); }

// Positions and fact numbers follow the order of the add calls, so the sections must come in
// outline order.
MockFacts::MockFacts(const std::vector<ChapterRecord>& chapters) {
  for (const ChapterRecord& ch : chapters)
    for (const SectionRecord& s : ch.sections) add(s);
}

// Ids are dense and serve as vector indexes: names_, by_name_ and fact_later_ grow together, as do
// texts_, by_text_ and text_fact_. A section whose name is already known adds its points to that
// name's lists.
void MockFacts::add(const SectionRecord& section) {
  auto [name, fresh_name] = name_ids_.try_emplace(section.name, static_cast<std::uint32_t>(names_.size()));
  if (fresh_name) {
    names_.push_back(section.name);
    by_name_.emplace_back();
    fact_later_.emplace_back();
  }
  for (const KnowledgePoint& p : section.points) {
    auto [text, fresh_text] = text_ids_.try_emplace(p.text, static_cast<std::uint32_t>(texts_.size()));
    // The position this point will have. entry_name_ grows at the end of the loop body, so it must
    // be read before that; because it rises with each point, the position lists stay ascending, as
    // the binary searches in borrow need.
    const auto at = static_cast<std::uint32_t>(entry_name_.size());
    if (fresh_text) {
      texts_.push_back(p.text);
      by_text_.emplace_back();
      // Different texts can shorten to one fact; they then share its number, and a question sees
      // it once.
      auto [fact, fresh_fact] = fact_ids_.try_emplace(option_fact(p.text), static_cast<std::uint32_t>(facts_.size()));
      if (fresh_fact) {
        facts_.push_back(fact->first);
        fact_first_.push_back(at);
        fact_first_name_.push_back(name->second);
        fact_elsewhere_.push_back(kNone);
        // Fact numbers are consecutive, so a run grows by moving its end. If A brings facts 0 and
        // 1, B brings 2 and A brings 3, the runs are A [0,2), B [2,3) and A [3,4).
        if (!fact_runs_.empty() && fact_runs_.back().name == name->second) ++fact_runs_.back().end;
        else fact_runs_.push_back({name->second, fact->second, fact->second + 1});
      }
      text_fact_.push_back(fact->second);
    }
    const std::uint32_t fact = text_fact_[text->second];
    // Taken once per fact, at the first position under a second name. If A holds a fact at 0 and B
    // at 5, a walk outside A meets it at 5. Positions rise, so each fact_later_ list is already in
    // the order for_each_fact_outside merges by.
    if (fact_elsewhere_[fact] == kNone && fact_first_name_[fact] != name->second) {
      fact_elsewhere_[fact] = at;
      fact_later_[fact_first_name_[fact]].push_back(fact);
    }
    entry_name_.push_back(name->second);
    entry_text_.push_back(text->second);
    by_name_[name->second].push_back(at);
    by_text_[text->second].push_back(at);
    // The name id fills the upper 32 bits and the text id the lower, so pairs cannot collide. The
    // widening must come before the shift, since shifting a 32-bit value by 32 is undefined.
    by_pair_[std::uint64_t{name->second} << 32 | text->second].push_back(at);
  }
}

std::uint32_t MockFacts::name_id(std::string_view name) const {
  const auto hit = name_ids_.find(std::string(name));
  return hit == name_ids_.end() ? kNone : hit->second;
}

std::uint32_t MockFacts::text_id(std::string_view text) const {
  const auto hit = text_ids_.find(std::string(text));
  return hit == text_ids_.end() ? kNone : hit->second;
}

const std::vector<std::uint32_t>& MockFacts::pair_positions(std::uint32_t name, std::uint32_t text) const {
  // A lasting empty list lets the function return a reference for unknown pairs too.
  static const std::vector<std::uint32_t> kEmpty;
  if (name == kNone || text == kNone) return kEmpty;
  const auto hit = by_pair_.find(std::uint64_t{name} << 32 | text);
  return hit == by_pair_.end() ? kEmpty : hit->second;
}

// Finds the wanted candidate by counting in sorted position lists instead of walking the outline.
// The returned views point into this index, or at the caller's `point` when no candidate exists,
// so they must be used before a later add can move the strings.
MockFacts::Borrowed MockFacts::borrow(std::string_view section, std::string_view point, std::uint64_t h) const {
  static const std::vector<std::uint32_t> kEmpty;
  const std::uint32_t own = name_id(section), same = text_id(point);
  const std::vector<std::uint32_t>& own_at = own == kNone ? kEmpty : by_name_[own];
  const std::vector<std::uint32_t>& same_at = same == kNone ? kEmpty : by_text_[same];
  const std::vector<std::uint32_t>& both_at = pair_positions(own, same);
  const auto upto = [](const std::vector<std::uint32_t>& v, std::size_t p) {
    return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), p) - v.begin());
  };
  // Candidates among the first p + 1 positions: neither in an own-named section nor `point`.
  const auto candidates = [&](std::size_t p) { return p + 1 + upto(both_at, p) - upto(own_at, p) - upto(same_at, p); };
  const std::size_t n = entry_name_.size();
  // Positions in both lists were subtracted twice and are added back once. With 5 points, own
  // {0,1}, the same text at {1,3} and both {1}, that is 5 + 1 - 2 - 2 = 2 candidates, namely 2 and
  // 4.
  const std::size_t count = n + both_at.size() - own_at.size() - same_at.size();
  Borrowed out{point, {}};
  std::uint32_t text = same;
  // An empty index has no candidates either, so n - 1 below does not wrap.
  if (count > 0) {
    const std::size_t k = static_cast<std::size_t>(h % count);
    std::size_t lo = 0, hi = n - 1;  // the first position with k + 1 candidates up to it
    // The count of candidates up to a position rises just at candidates, so the search ends on
    // one. In the example above h = 5 gives k = 1; positions 2 and 3 have one candidate up to
    // them, so the search ends at 4.
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (candidates(mid) > k) hi = mid;
      else lo = mid + 1;
    }
    text = entry_text_[lo];
    out.text = texts_[text];
  }
  if (text == kNone) return out;
  // The holders of the text in own-named sections are a prefix-matching subset of all its
  // holders; the first holder outside is where the two lists part.
  const std::vector<std::uint32_t>& all_at = by_text_[text];
  const std::vector<std::uint32_t>& inside_at = pair_positions(own, text);
  std::size_t lo = 0, hi = inside_at.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // Both lists ascend, so they agree up to the first holder outside and differ from there on.
    // With all {1,4,7,9} and inside {1,4,9} they part at index 2, and position 7 is the first
    // holder outside.
    if (all_at[mid] == inside_at[mid]) lo = mid + 1;
    else hi = mid;
  }
  // When the lists have equal length without parting, no outside section holds the text and origin
  // stays empty.
  if (lo < all_at.size()) out.origin = names_[entry_name_[all_at[lo]]];
  return out;
}

// Makes at most one question per point, so asking for five from a section of three points gives
// three. Single-choice and judgement questions alternate, starting with single choice.
std::vector<QuestionRecord> mock_questions(const SectionRecord& section, const MockFacts& facts, std::uint64_t count) {
  const std::string bare = strip_heading_number(section.name);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, section.points.size()));
  std::vector<QuestionRecord> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(i % 2 == 0 ? single_question(section.points[i], bare, section.name, facts)
                             : judge_question(section.points[i], bare, section.name, facts));
  return out;
}

std::vector<CaseRecord> mock_cases(const ChapterRecord& chapter, std::uint64_t count, std::string_view plate_name) {
  std::vector<SectionRecord> own;
  // A chapter without sections is treated as one section made from its name and summary, which
  // also keeps the modulo below from dividing by zero.
  if (chapter.sections.empty()) own.push_back({chapter.name, chapter.summary, {}, {}, 3});
  const std::vector<SectionRecord>& sections = chapter.sections.empty() ? own : chapter.sections;
  std::vector<CaseRecord> out;
  for (std::uint64_t b = 0; b < count; ++b)
    out.push_back(one_case(chapter, sections[b % sections.size()], static_cast<std::size_t>(b), plate_name));
  return out;
}

}  // namespace la
