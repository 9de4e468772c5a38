#include "generate/model/model_outline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "base/util.h"
#include "generate/model/model_text.h"

namespace la {
namespace {

// Each run of three newlines, read left to right without overlap, becomes two. Most texts have
// none, and are then read where they are; the others are written to `buffer`.
std::string_view collapse_triple_newlines(std::string_view text, std::string& buffer) {
  std::size_t triple = text.find("\n\n\n");
  if (triple == std::string_view::npos) return text;
  buffer.reserve(text.size());
  for (std::size_t i = 0;;) {
    buffer.append(text.substr(i, triple - i)).append("\n\n");
    i = triple + 3;
    triple = text.find("\n\n\n", i);
    if (triple == std::string_view::npos) {
      buffer.append(text.substr(i));
      return buffer;
    }
  }
}

// Where the characters with indexes n - 1 and n start (n > 0), counting only bytes that are
// not UTF-8 continuation bytes (10xxxxxx); npos for one the text does not reach.
std::pair<std::size_t, std::size_t> lead_bytes_at(std::string_view text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  std::size_t index = 0;  // of the next character to start
  // Eight bytes at a time while character n - 1 starts past them.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t continuation = w & ~(w << 1) & 0x8080808080808080ULL;
    // Each flag moved to its byte's low bit, the bytes summed into the top one by the multiply
    // (std::popcount is a library call without a popcnt target).
    const std::size_t leads = 8 - static_cast<std::size_t>(((continuation >> 7) * 0x0101010101010101ULL) >> 56);
    if (index + leads >= n) break;
    index += leads;
  }
  std::size_t before = std::string_view::npos;
  for (; i < text.size(); ++i) {
    if ((p[i] & 0xC0) == 0x80) continue;
    if (index == n) return {before, i};
    if (index == n - 1) before = i;
    ++index;
  }
  return {before, std::string_view::npos};
}

// truncate_chars(text, n), walking only the part of a long source that is kept: the excerpt
// is read on every model road, and a source may be far longer than its share. The decoder
// starts a character at every byte that is not a continuation byte (and sometimes at one that
// is), so n + 1 such bytes mean more than n characters; where the text before the cut is well
// formed, its characters are exactly those bytes. Other text takes the general road, which
// replaces what is ill-formed.
std::string excerpt_text(std::string_view text, std::size_t n) {
  const std::string_view t = trim(text);
  if (n > 0) {
    const auto [last, after] = lead_bytes_at(t, n);
    if (after != std::string_view::npos) {
      if (utf8_valid(t.substr(0, last))) {
        std::string out;
        out.reserve(last + 3);
        out.append(t.substr(0, last)).append("…");
        return out;
      }
    } else if (utf8_valid(t)) {
      return std::string(t);  // n characters or fewer
    }
  }
  return truncate_chars(t, n);
}

bool has_chapter_prefix(std::string_view name) {
  return name.starts_with("第") && name.find("章") != std::string_view::npos;
}

std::string bold_point(std::string_view point, std::string_view section_name) {
  std::string text(point);
  if (!(point.starts_with("**") && point.find("**：") != std::string_view::npos)) {
    const auto keywords = top_keywords(point, 1);
    const std::string label = keywords.empty() ? std::string(section_name) : keywords.front().first;
    text = "**" + label + "**：" + text;
  }
  if (text.find("关联：") == std::string::npos && text.find("关联:") == std::string::npos) text += "（关联：本节后续要点）";
  return text;
}

std::optional<SectionRecord> read_section(const JsonValue& element) {
  if (!element.is_object()) return std::nullopt;
  SectionRecord s;
  s.name = clean_field(json_text(element, "name"), 50);
  if (s.name.empty()) return std::nullopt;
  const std::vector<std::string> texts = json_strings(json_get(element, "points"));
  for (std::size_t i = 0; i < texts.size() && i < 6; ++i) {
    std::string p = clean_text(texts[i], 240);
    if (p.empty()) continue;
    s.points.push_back(KnowledgePoint{bold_point(p, s.name), 0});
  }
  s.summary = clean_field(json_text(element, "summary"), 160);
  if (s.summary.empty())
    s.summary = s.points.empty() ? s.name + " 的要点。" : truncate_chars(s.points.front().text, 120);
  if (s.points.empty()) s.points.push_back(KnowledgePoint{"**" + s.name + "**：" + s.summary + "（关联：综合应用）", 0});
  s.weight = parse_weight(json_get(element, "weight"));
  return s;
}

std::optional<ChapterRecord> read_chapter(const JsonValue& element) {
  if (!element.is_object()) return std::nullopt;
  ChapterRecord ch;
  ch.name = clean_field(json_text(element, "name"), 40);
  if (ch.name.empty()) return std::nullopt;
  if (const JsonValue* sections = json_get(element, "sections"); sections && sections->is_array())
    for (const JsonValue& e : sections->as_array()) {
      if (ch.sections.size() >= kMaxOutlineSections) break;
      if (auto s = read_section(e)) ch.sections.push_back(std::move(*s));
    }
  if (ch.sections.empty()) return std::nullopt;
  ch.summary = clean_field(json_text(element, "summary"), 160);
  if (ch.summary.empty()) ch.summary = ch.sections.front().summary;
  ch.weight = parse_weight(json_get(element, "weight"));
  return ch;
}

std::string field_or(const JsonValue& value, std::string_view key, std::size_t n, std::string fallback) {
  std::string s = value.is_object() ? clean_field(json_text(value, key), n) : std::string();
  return s.empty() ? fallback : s;
}

}  // namespace

std::uint64_t source_chars_of(const std::vector<SourceDocument>& sources) {
  std::uint64_t n = 0;
  for (const SourceDocument& s : sources) n += source_chars(s);
  return n;
}

std::uint64_t plan_chapters(std::uint64_t source_chars, std::uint64_t max_sections) {
  const std::uint64_t by_chars = (source_chars + 2999) / 3000;
  const std::uint64_t by_sections = (std::max<std::uint64_t>(max_sections, 8) + 4) / 5;
  return std::clamp<std::uint64_t>(std::max(by_chars, by_sections), 3, 10);
}

JsonValue source_excerpts(const std::vector<SourceDocument>& sources, std::uint64_t max_source_chars) {
  const std::uint64_t budget =
      std::max<std::uint64_t>(max_source_chars / std::max<std::uint64_t>(sources.size(), 1), 2000);
  JsonValue out = JsonValue::array();
  for (const SourceDocument& s : sources) {
    JsonValue e = JsonValue::object();
    json_set(e, "title", s.title);
    json_set(e, "type", s.kind);
    std::string collapsed;
    json_set(e, "text", excerpt_text(collapse_triple_newlines(s.text, collapsed), static_cast<std::size_t>(budget)));
    out.push(std::move(e));
  }
  return out;
}

JsonValue new_quality_report(std::uint64_t plan, std::uint64_t source_chars, std::uint64_t case_total, bool preset) {
  JsonValue r = JsonValue::object();
  json_set(r, "planChapters", plan);
  json_set(r, "sourceChars", source_chars);
  json_set(r, "outlineRetried", false);
  json_set(r, "platesGenerated", false);
  json_set(r, "questionBatchesFailed", 0);
  json_set(r, "shellDropped", 0);
  json_set(r, "sectionsFilled", 0);
  if (case_total > 0) {
    json_set(r, "casesTarget", case_total);
    json_set(r, "casesGenerated", 0);
    json_set(r, "casesFilled", 0);
    json_set(r, "caseBatchesFailed", 0);
  }
  if (preset) json_set(r, "outlinePreset", true);
  return r;
}

AgentResult<LibraryRecord> llm_normalize_outline(const JsonValue& value, std::string_view topic) {
  LibraryRecord lib;
  const std::string topic_text(topic);
  lib.title = field_or(value, "title", 60, topic_text);
  if (const JsonValue* chapters = value.is_object() ? json_get(value, "chapters") : nullptr;
      chapters && chapters->is_array())
    for (const JsonValue& e : chapters->as_array()) {
      if (lib.chapters.size() >= kMaxOutlineChapters) break;
      if (auto ch = read_chapter(e)) lib.chapters.push_back(std::move(*ch));
    }
  if (lib.chapters.empty())
    return fail(error_new(ErrorCode::ContentInsufficient, "大纲为空：模型没有给出可用章节",
                          "检查输入源是否过短，或换用能力更强的模型后重试"));
  for (std::size_t k = 0; k < lib.chapters.size(); ++k) {
    ChapterRecord& ch = lib.chapters[k];
    if (!has_chapter_prefix(ch.name)) ch.name = "第" + chinese_numeral(k + 1) + "章 " + ch.name;
    for (std::size_t j = 0; j < ch.sections.size(); ++j) {
      SectionRecord& s = ch.sections[j];
      if (!(s.name[0] >= '0' && s.name[0] <= '9'))
        s.name = std::to_string(k + 1) + "." + std::to_string(j + 1) + " " + s.name;
    }
  }
  lib.subject = field_or(value, "subject", 40, topic_text);
  lib.category = field_or(value, "category", 30, "通识 / 自主学习");
  lib.description = field_or(value, "description", 200, "围绕「" + topic_text + "」自动整理的学习库。");
  return lib;
}

}  // namespace la
