// The offline generator's outline: sections from the headings of the sources (or a fallback
// outline when they have too few), grouped into chapters, and one knowledge plate per chapter.
#include <algorithm>
#include <array>
#include <set>

#include "library/emit.h"
#include "library/outline.h"
#include "generate/mock/mockgen.h"
#include "library/textclean.h"
#include "base/util.h"

namespace la {
namespace {

// fallback_sections indexes this by section number, so its count must not exceed the number of
// names here.
constexpr std::array<std::string_view, 4> kDefaultSectionNames{"基础概念", "核心原理", "关键方法", "实践与考点"};
constexpr std::array<std::string_view, 4> kPlateColors{"#4263eb", "#0ca678", "#f76707", "#7048e8"};
constexpr std::array<std::string_view, 11> kHeadingNumerals{"一", "二", "三", "四", "五", "六",
                                                            "七", "八", "九", "十", "百"};
constexpr std::string_view kCategory = "通识 / 自主学习";
constexpr std::size_t kMaxBlockTitleChars = 40;
constexpr std::size_t kMinBlockBodyChars = 40;
constexpr std::size_t kMaxSectionPoints = 4;
constexpr std::uint64_t kMaxExtensions = 8;
constexpr int kMockWeight = 3;
constexpr int kMinimumPointWeight = 4;

// A run of a source under one heading; lines point into the source text.
struct SourceBlock {
  std::string title;
  std::vector<std::string_view> lines;
  int level = 0;
};

struct Heading {
  int level;
  std::string title;
};

// Takes a trimmed line. One to four '#' must be followed by a space or tab and then text, so
// "##标题", "##### 标题" and a bare "##" remain body lines.
std::optional<Heading> markdown_heading(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  if (n < 1 || n > 4 || n >= line.size() || (line[n] != ' ' && line[n] != '\t')) return std::nullopt;
  return Heading{static_cast<int>(n), strip_emphasis(line.substr(n))};
}

// "第三章 标题" (level 2) and "第十二节" (level 3); Arabic digits do not count here.
std::optional<Heading> chinese_heading(std::string_view line) {
  if (!line.starts_with("第")) return std::nullopt;
  std::string_view rest = line.substr(std::string_view("第").size());
  std::size_t numerals = 0;
  // Each pass strips numerals from the front until one finds none, so "十二" counts as two numerals
  // whatever their order in the table.
  for (bool more = true; more;) {
    more = false;
    for (std::string_view n : kHeadingNumerals)
      if (rest.starts_with(n)) {
        rest.remove_prefix(n.size());
        ++numerals;
        more = true;
      }
  }
  if (numerals == 0) return std::nullopt;
  int level = rest.starts_with("章") ? 2 : rest.starts_with("节") ? 3 : 0;
  if (level == 0) return std::nullopt;
  // "章" and "节" both take three bytes in UTF-8, so one size serves for either.
  const std::string_view after = trim(rest.substr(std::string_view("章").size()));
  // A heading without a title keeps the whole line as its name, as "第十二节" does.
  return Heading{level, after.empty() ? std::string(line) : strip_emphasis(after)};
}

std::string joined(const std::vector<std::string_view>& lines, std::string_view sep) {
  std::size_t size = 0;
  for (std::string_view l : lines) size += l.size() + sep.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// Whether the block's body, its lines joined without separator and trimmed, has at least
// `wanted` characters. The join is read in place, never made: a block's body can be most of
// a long source, and its first characters decide.
bool body_has_chars(const SourceBlock& b, std::size_t wanted) {
  if (wanted == 0) return true;
  const std::vector<std::string_view>& lines = b.lines;
  std::size_t line = 0, offset = 0;  // where the join goes on
  std::size_t chars = 0;             // characters from the first one that is not white space
  char glue[4];
  while (true) {
    // Steps over used-up and empty lines, so that the code below has at least one byte to read.
    while (line < lines.size() && offset == lines[line].size()) {
      ++line;
      offset = 0;
    }
    if (line == lines.size()) return false;
    std::string_view here = lines[line].substr(offset);
    if (here.size() < 4) {
      // The character may go on in the next lines. The decoder reads at most four bytes, so
      // with four gathered (or all there are) it reads as it does in the whole join.
      std::size_t got = 0;
      for (std::size_t l = line, o = offset; got < 4 && l < lines.size(); ++l, o = 0)
        for (; got < 4 && o < lines[l].size(); ++o) glue[got++] = lines[l][o];
      here = std::string_view(glue, got);
    }
    const Utf8Char c = utf8_decode_at(here, 0);
    // Moves on by the whole character, crossing into later lines where its bytes are spread over
    // them.
    for (std::size_t left = c.length; left > 0;) {
      if (offset == lines[line].size()) {
        ++line;
        offset = 0;
        continue;
      }
      const std::size_t step = std::min(left, lines[line].size() - offset);
      offset += step;
      left -= step;
    }
    const bool space = is_white_space(c.cp);
    if (chars == 0 && space) continue;  // trimmed at the start
    // White space inside the body counts: the lines "ab", " " and "c" reach 4. The line "ab  "
    // reaches 4 only on a trailing space, which does not return, so the answer there is false.
    ++chars;
    // White space counts only once something follows it: the end is trimmed too.
    if (!space && chars >= wanted) return true;
  }
}

bool has_body(const SourceBlock& b) {
  return std::any_of(b.lines.begin(), b.lines.end(), [](std::string_view l) { return !trim(l).empty(); });
}

// Appends one block per heading, so several sources can share a list. Text ahead of the first
// heading becomes a block with no title and level 0. The lines are views into `text`, which must
// outlive the blocks.
void split_blocks(std::string_view text, std::vector<SourceBlock>& blocks) {
  SourceBlock current;
  auto close = [&] {
    // A heading with nothing under it is kept for its title; an untitled block is kept just when
    // it holds more than white space.
    if (!current.title.empty() || has_body(current)) blocks.push_back(std::move(current));
    current = SourceBlock{};
  };
  std::size_t pos = 0;
  // The comparison includes the end so that the last line is handled with or without a final
  // newline. After such a newline it is an empty line, and an empty text gives one empty line that
  // close() drops.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    const std::string_view t = trim(line);
    // The trimmed line is tested, so an indented heading counts, while body lines are stored as
    // they stand.
    std::optional<Heading> h = markdown_heading(t);
    if (!h) h = chinese_heading(t);
    if (h) {
      close();
      current.title = std::move(h->title);
      current.level = h->level;
    } else {
      current.lines.push_back(line);
    }
    pos = nl + 1;
  }
  close();
}

// Picks the blocks that become sections: titled, with a short title and enough body. The result
// points into `blocks`, which must not grow while it is in use.
std::vector<const SourceBlock*> section_blocks(const std::vector<SourceBlock>& blocks) {
  std::vector<const SourceBlock*> qualifying;
  for (const SourceBlock& b : blocks) {
    const std::size_t title_chars = utf8_count(b.title);
    if (title_chars > 0 && title_chars <= kMaxBlockTitleChars && body_has_chars(b, kMinBlockBodyChars))
      qualifying.push_back(&b);
  }
  // The first level with two or more blocks wins, and level 1 comes last: one "#" title above
  // three "##" headings gives those three. If no level has two, blocks of mixed levels are
  // returned, perhaps fewer than two, which mock_outline answers with the fallback.
  for (int level : {2, 3, 4, 1}) {
    std::vector<const SourceBlock*> at_level;
    for (const SourceBlock* b : qualifying)
      if (b->level == level) at_level.push_back(b);
    if (at_level.size() >= 2) return at_level;
  }
  return qualifying;
}

// Joins body lines alone; titles do not reach the sentence search through here.
std::string all_blocks_text(const std::vector<SourceBlock>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += '\n';
    out += joined(blocks[i].lines, "\n");
  }
  return out;
}

std::vector<SectionRecord> fallback_sections(std::string_view topic, std::uint64_t max_sections,
                                             std::vector<KeySentence> sentences) {
  const std::uint64_t m = std::max<std::uint64_t>(max_sections, 2);
  // A limit up to 4 gives 2 sections, 5 or 6 gives 3, and from 7 on it gives 4, the number of
  // default names.
  const std::size_t count = m <= 4 ? 2 : static_cast<std::size_t>(std::min<std::uint64_t>(4, (m + 1) / 2));
  std::vector<SectionRecord> sections(count);
  for (std::size_t i = 0; i < count; ++i) sections[i].name = std::string(topic) + " · " + std::string(kDefaultSectionNames[i]);
  // Sentences arrive best first and are dealt in turn, so good ones spread out: with 3 sections
  // the first gets sentences 0, 3 and 6.
  for (std::size_t i = 0; i < sentences.size(); ++i)
    sections[i % count].points.push_back({std::move(sentences[i].text), static_cast<int>(sentences[i].score)});
  return sections;
}

// Removes repeated points, tops up thin sections from the whole text and cuts long ones.
void settle_points(std::vector<SectionRecord>& sections, const std::vector<SourceBlock>& blocks,
                   const std::vector<std::string>& keywords) {
  // Shared by all sections, so a sentence found in two of them stays with the earlier one.
  std::set<std::string, std::less<>> seen;
  // Duplicates are cleared everywhere before any section is topped up; otherwise an early thin
  // section could take a sentence that a later one already holds.
  for (SectionRecord& s : sections) {
    std::vector<KnowledgePoint> kept;
    for (KnowledgePoint& p : s.points)
      if (seen.insert(p.text).second) kept.push_back(std::move(p));
    s.points = std::move(kept);
  }
  std::optional<std::vector<KeySentence>> whole;  // only made when a section is thin
  for (SectionRecord& s : sections) {
    if (s.points.size() < 2) {
      if (!whole) whole = key_sentences(all_blocks_text(blocks), keywords);
      for (const KeySentence& k : *whole) {
        if (s.points.size() >= 2) break;
        if (seen.insert(k.text).second) s.points.push_back({k.text, static_cast<int>(k.score)});
      }
    }
    // Points from key_sentences stand best first, so the cut drops the weakest. They remain in
    // `seen`, so a later thin section does not pick them up.
    if (s.points.size() > kMaxSectionPoints) s.points.resize(kMaxSectionPoints);
    if (s.summary.empty())
      s.summary = s.points.empty() ? s.name + " 的要点梳理。" : clean_snippet(s.points.front().text, 72);
  }
}

// Brings a section to max(per_section, 2) points with generated extensions, at most kMaxExtensions
// of them. One point and per_section 5 add four; four points and per_section 20 stop at twelve.
// mock_questions makes no more questions than there are points, so this decides how many it can
// deliver.
void ensure_minimum_points(SectionRecord& s, std::uint64_t per_section) {
  const std::string bare = strip_heading_number(s.name);
  if (s.points.empty())
    s.points.push_back({bare + "：" + (s.summary.empty() ? std::string("本节的核心概念、判断依据与常见误区。") : s.summary),
                        kMinimumPointWeight});
  // Held as a string of its own, because push_back may move the points it is taken from.
  const std::string first = take_chars(s.points.front().text, 40);
  const std::uint64_t wanted = std::max<std::uint64_t>(per_section, 2);
  for (std::uint64_t k = 1; k <= kMaxExtensions && s.points.size() < wanted; ++k)
    s.points.push_back({bare + "（延伸 " + std::to_string(k) + "）：" + first + " 的适用条件、判断依据与易错辨析。",
                        kMinimumPointWeight});
}

// The part of a section name after its first run of separators names the chapter.
std::string chapter_name_from(std::string_view section_name) {
  static constexpr std::array<std::string_view, 3> kSeparators{"：", "·", ":"};
  std::size_t at = std::string_view::npos;
  // The earliest separator of any kind decides. npos is the largest value, so kinds that do not
  // occur drop out of the minimum. "数据结构 · 基础概念" gives "基础概念".
  for (std::string_view sep : kSeparators) at = std::min(at, section_name.find(sep));
  if (at == std::string_view::npos) return std::string(trim(section_name));
  std::string_view rest = section_name.substr(at);
  for (bool more = true; more;) {
    more = false;
    for (std::string_view sep : kSeparators)
      if (rest.starts_with(sep)) {
        rest.remove_prefix(sep.size());
        more = true;
      }
  }
  rest = trim(rest);
  // With nothing behind the separators, as in "概述：", the whole section name is used.
  return std::string(rest.empty() ? trim(section_name) : rest);
}

std::vector<ChapterRecord> group_chapters(std::vector<SectionRecord> sections) {
  // Up to four sections go in pairs, more in threes: 4 gives 2 + 2, 5 gives 3 + 2, 7 gives 3 + 3 +
  // 1.
  const std::size_t per_chapter = sections.size() < 5 ? 2 : 3;
  std::vector<ChapterRecord> chapters;
  for (std::size_t i = 0; i < sections.size(); i += per_chapter) {
    ChapterRecord ch;
    ch.weight = kMockWeight;
    std::vector<std::string> summaries;
    for (std::size_t j = i; j < std::min(i + per_chapter, sections.size()); ++j) {
      // Copied before the next line moves the section away.
      summaries.push_back(sections[j].summary);
      ch.sections.push_back(std::move(sections[j]));
    }
    ch.name = chapter_name_from(ch.sections.front().name);
    ch.summary = take_chars(join_strings(summaries, " "), 120);
    chapters.push_back(std::move(ch));
  }
  return chapters;
}

// "name", else "title", as one clean line.
std::string entry_name(const JsonValue& o, std::size_t n) {
  std::string name = clean_snippet(json_text(o, "name"), n);
  return name.empty() ? clean_snippet(json_text(o, "title"), n) : name;
}

// Reads one section of a preset; without a usable name it gives none and the caller leaves the
// section out. Points that are not strings, or are empty once cleaned, are skipped.
std::optional<SectionRecord> preset_section(const JsonValue& o) {
  SectionRecord s;
  s.name = entry_name(o, 60);
  if (s.name.empty()) return std::nullopt;
  s.summary = clean_snippet(json_text(o, "summary"), 160);
  if (s.summary.empty()) s.summary = s.name + " 的核心知识。";
  for (const JsonValue& p : member_array(o, "points")) {
    if (!p.is_string()) continue;
    std::string text = clean_snippet(p.as_string(), 240);
    if (text.empty()) continue;
    // The weight falls with the rank: 10 for the first point, 9 for the second, 1 from the tenth
    // on. The rank counts kept points, so a skipped entry costs nothing.
    const int weight = std::max(10 - static_cast<int>(std::min<std::size_t>(s.points.size(), 9)), 1);
    s.points.push_back({std::move(text), weight});
  }
  // A returned section has at least one point; the questions and the plate entry are made from
  // points.
  if (s.points.empty()) s.points.push_back({"**" + s.name + "**：" + s.summary, 10});
  s.weight = parse_weight(json_get(o, "weight"));
  return s;
}

// The section must have a point, as front() is read unchecked; build_plates skips sections without
// one.
std::string plate_point(const SectionRecord& s, std::string_view neighbour) {
  const std::string& p = s.points.front().text;
  return "**" + point_label(p, s.name) + "**：" + clean_snippet(p, 60) + "（关联：" + strip_heading_number(s.name) +
         " → " + std::string(neighbour) + "）";
}

}  // namespace

// Splits all sources into blocks, turns the chosen blocks into sections, evens out their points,
// and then groups them into chapters with plates. The topic supplies the title and subject, and
// its keywords go into the sentence scoring.
LibraryRecord mock_outline(const std::vector<SourceDocument>& sources, std::string_view topic,
                           std::uint64_t max_sections, std::uint64_t per_section) {
  std::vector<std::string> keywords;
  for (auto& [word, count] : top_keywords(topic, 6)) keywords.push_back(word);

  std::vector<SourceBlock> blocks;
  for (const SourceDocument& src : sources) split_blocks(src.text, blocks);

  std::vector<SectionRecord> sections;
  const std::vector<const SourceBlock*> taken = section_blocks(blocks);
  if (taken.size() >= 2) {
    // A limit of 0 or 1 is raised to 2, so two chosen blocks are enough to stay clear of the
    // fallback below.
    const std::uint64_t limit = std::max<std::uint64_t>(max_sections, 2);
    for (std::size_t i = 0; i < taken.size() && i < limit; ++i) {
      SectionRecord s;
      s.name = taken[i]->title;
      std::vector<KeySentence> ks = key_sentences(joined(taken[i]->lines, "\n"), keywords);
      s.summary = ks.empty() ? s.name + " 的要点。" : clean_snippet(ks.front().text, 72);
      for (KeySentence& k : ks) s.points.push_back({std::move(k.text), static_cast<int>(k.score)});
      sections.push_back(std::move(s));
    }
  }
  if (sections.size() < 2) sections = fallback_sections(topic, max_sections, key_sentences(all_blocks_text(blocks), keywords));

  // This order matters: settle_points cuts sections to kMaxSectionPoints, so it would throw away
  // extensions added before it.
  settle_points(sections, blocks, keywords);
  for (SectionRecord& s : sections) ensure_minimum_points(s, per_section);

  LibraryRecord outline;
  // Read before the sections are moved into chapters on the next line.
  const std::size_t section_count = sections.size();
  outline.chapters = group_chapters(std::move(sections));
  outline.plates = build_plates(outline.chapters);
  outline.title = std::string(topic);
  outline.subject = std::string(topic);
  outline.category = std::string(kCategory);
  outline.description = "围绕「" + std::string(topic) + "」自动整理的学习库，含 " + std::to_string(outline.chapters.size()) +
                        " 章、" + std::to_string(section_count) + " 节，内容来自 " + std::to_string(sources.size()) +
                        " 个输入源。";
  return outline;
}

// Entries that cannot be used are skipped without an error: chapters that are not objects, have no
// name or keep no section. It fails when nothing remains, or when check_outline_size refuses the
// result.
AgentResult<LibraryRecord> outline_from_json(const JsonValue& value, std::string_view topic) {
  LibraryRecord outline;
  for (const JsonValue& c : member_array(value, "chapters")) {
    if (!c.is_object()) continue;
    ChapterRecord ch;
    ch.name = entry_name(c, 60);
    if (ch.name.empty()) continue;
    for (const JsonValue& s : member_array(c, "sections"))
      if (s.is_object())
        if (auto sec = preset_section(s)) ch.sections.push_back(std::move(*sec));
    if (ch.sections.empty()) continue;
    ch.summary = clean_snippet(json_text(c, "summary"), 160);
    // front() exists here, since chapters without a section were skipped above.
    if (ch.summary.empty()) ch.summary = ch.sections.front().summary;
    ch.weight = parse_weight(json_get(c, "weight"));
    outline.chapters.push_back(std::move(ch));
  }
  if (outline.chapters.empty())
    return fail(error_new(ErrorCode::ContentInsufficient, "目录为空：请至少保留一章并填写小节名称", "回到目录步骤补全章节与小节后再生成"));

  outline.title = clean_snippet(json_text(value, "title"), 60);
  if (outline.title.empty()) outline.title = clean_snippet(topic, 40);
  outline.subject = clean_snippet(json_text(value, "subject"), 40);
  if (outline.subject.empty()) outline.subject = std::string(topic);
  outline.category = clean_snippet(json_text(value, "category"), 40);
  if (outline.category.empty()) outline.category = std::string(topic);
  outline.description = clean_snippet(json_text(value, "description"), 200);
  if (outline.description.empty()) outline.description = "围绕「" + std::string(topic) + "」整理的学习库。";
  // The size is checked before the plates are built, so a refused outline costs no further work.
  if (auto size = check_outline_size(outline); !size) return fail(std::move(size).error());
  outline.plates = build_plates(outline.chapters);
  return outline;
}

std::vector<PlateRecord> build_plates(const std::vector<ChapterRecord>& chapters) {
  std::vector<PlateRecord> plates;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    const ChapterRecord& ch = chapters[c];
    PlateRecord plate;
    for (std::size_t s = 0; s < ch.sections.size(); ++s) {
      if (ch.sections[s].points.empty()) continue;
      // Each section is linked to the next one in its chapter, the last one to the first section
      // of the following chapter, and this text stands in where neither exists.
      std::string neighbour = "综合应用";
      if (s + 1 < ch.sections.size()) neighbour = strip_heading_number(ch.sections[s + 1].name);
      else if (c + 1 < chapters.size() && !chapters[c + 1].sections.empty())
        neighbour = strip_heading_number(chapters[c + 1].sections.front().name);
      std::string point = plate_point(ch.sections[s], neighbour);
      // Sections with the same name, first point and neighbour give the same entry, which is
      // listed once.
      if (std::find(plate.points.begin(), plate.points.end(), point) == plate.points.end())
        plate.points.push_back(std::move(point));
    }
    const std::string bare = strip_heading_number(ch.name);
    plate.name = take_chars(bare, 20);
    if (plate.name.empty()) plate.name = "板块" + std::to_string(c + 1);
    // Gives a plate at least one point even when its chapter has no section with points.
    if (plate.points.empty())
      plate.points.push_back("**" + plate.name + "**：" + (ch.summary.empty() ? std::string("核心概念与关联。") : ch.summary));
    for (std::size_t s = 0; s < std::min<std::size_t>(2, ch.sections.size()); ++s)
      plate.exam.push_back(strip_heading_number(ch.sections[s].name) + " · 高频考点");
    // The fallback handed to slugify carries the chapter's number counted from 1, so it differs
    // from chapter to chapter.
    plate.id = take_chars(slugify(ch.name, "plate" + std::to_string(c + 1)), 24);
    // The colours repeat, so the fifth plate has the first one's colour.
    plate.color = std::string(kPlateColors[c % kPlateColors.size()]);
    plate.lead = ch.summary.empty() ? bare + " 的核心概念与关联。" : ch.summary;
    // The chapter's full name with its number goes in here, unlike the plate's own name, which is
    // bare and cut to 20 characters.
    plate.chapters.push_back(ch.name);
    plates.push_back(std::move(plate));
  }
  return plates;
}

}  // namespace la
