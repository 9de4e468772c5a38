#include "extract/docx.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "archive/zip.h"
#include "base/utf8.h"
#include "base/util.h"
#include "extract/entities.h"

namespace la {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An unsigned decimal number of digits only; values past the range saturate, which every
// caller caps anyway.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
  }
  return value;
}

// The quoted value of a "w:val=" that starts the tag text or follows whitespace or "<".
std::optional<std::string_view> val_attribute(std::string_view tag) {
  constexpr std::string_view key = "w:val=";
  for (std::size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    if (at > 0 && !is_space(tag[at - 1]) && tag[at - 1] != '<') continue;
    const std::size_t open = at + key.size();
    if (open >= tag.size()) return std::nullopt;
    const char quote = tag[open];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = tag.find(quote, open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

// A cell whose table row was interrupted by a table nested in it: its text so far and the
// finished cells of its row, taken up again when the nested row ends.
struct OpenCell {
  std::string cell;
  std::vector<std::string> cells;
};

// The working record of one scan.
struct DocxState {
  std::vector<std::string> lines;
  std::string paragraph;
  std::string cell;
  std::vector<std::string> cells;
  std::vector<OpenCell> outer;
  unsigned level = 0;
  bool list_item = false;
  bool in_text = false;
  bool skip = false;
  bool in_cell = false;

  std::string& target() { return in_cell ? cell : paragraph; }

  void append(std::string_view text) {
    if (!skip) target() += text;
  }

  void text_node(std::string_view text) {
    if (!text.empty() && in_text && !skip) target() += decode_entities(text);
  }

  void end_paragraph() {
    const std::string text(trim(paragraph));
    paragraph.clear();
    const unsigned was_level = std::exchange(level, 0);
    const bool was_list_item = std::exchange(list_item, false);
    if (text.empty()) return;
    if (in_cell) {
      if (!cell.empty() && cell.back() != ' ' && cell.back() != '\n') cell.push_back(' ');
      cell += text;
    } else if (was_level > 0) {
      lines.push_back(std::string(was_level, '#') + " " + text);
    } else if (was_list_item) {
      lines.push_back("- " + text);
    } else {
      lines.push_back(text);
    }
  }

  void end_row() {
    if (!cells.empty()) {
      std::string row(trim(join_strings(cells, " | ")));
      if (!row.empty()) lines.push_back(std::move(row));
    }
    cells.clear();
  }

  void paragraph_style(std::string_view tag) {
    const auto value = val_attribute(tag);
    if (!value) return;
    if (*value == "Title") {
      level = 1;
    } else if (*value == "Subtitle") {
      level = 2;
    } else {
      const std::string lower = ascii_lower(*value);
      constexpr std::string_view prefix = "heading";
      if (!lower.starts_with(prefix)) return;
      if (auto n = parse_unsigned(std::string_view(lower).substr(prefix.size())))
        level = *n == 0 ? 1 : static_cast<unsigned>(std::min<std::uint64_t>(*n, 6));
    }
  }

  void outline_level(std::string_view tag) {
    const auto value = val_attribute(tag);
    if (!value) return;
    if (auto n = parse_unsigned(*value)) level = static_cast<unsigned>(std::min<std::uint64_t>(*n, 5) + 1);
  }

  void open(std::string_view name, std::string_view tag) {
    if (name == "w:t") in_text = true;
    else if (name == "w:p") {
      paragraph.clear();
      level = 0;
      list_item = false;
    } else if (name == "w:tab") append("\t");
    else if (name == "w:br" || name == "w:cr") append("\n");
    else if (name == "w:pStyle") paragraph_style(tag);
    else if (name == "w:outlineLvl") outline_level(tag);
    else if (name == "w:numPr") list_item = true;
    else if (name == "w:tc") {
      in_cell = true;
      cell.clear();
    } else if (name == "w:tr") {
      // A row inside a cell starts a nested table: the cell keeps what it holds.
      if (in_cell) {
        outer.push_back({std::move(cell), std::move(cells)});
        cell.clear();
        in_cell = false;
      }
      cells.clear();
    } else if (name == "w:instrText" || name == "w:delText") skip = true;
  }

  void close(std::string_view name) {
    if (name == "w:t") in_text = false;
    else if (name == "w:p") end_paragraph();
    else if (name == "w:tc") {
      end_paragraph();
      cells.push_back(std::string(trim(cell)));
      cell.clear();
      in_cell = false;
    } else if (name == "w:tr") {
      end_paragraph();
      end_row();
      resume_outer_cell();
    } else if (name == "w:instrText" || name == "w:delText") skip = false;
  }

  // A nested row's line is written before the row that holds it; the holding cell goes on.
  bool resume_outer_cell() {
    if (outer.empty()) return false;
    cell = std::move(outer.back().cell);
    cells = std::move(outer.back().cells);
    outer.pop_back();
    in_cell = true;
    return true;
  }

  void tag(std::string_view text) {
    text = trim(text);
    if (text.empty() || text[0] == '!' || text[0] == '?') return;
    const bool closing = text[0] == '/';
    if (closing) {
      text.remove_prefix(1);
      while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::size_t end = 0;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view name = text.substr(0, end);
    if (closing) close(name);
    else open(name, text);
  }

  void finish(std::string_view rest) {
    text_node(rest);
    end_paragraph();
    do {
      std::string last(trim(cell));
      if (!last.empty()) cells.push_back(std::move(last));
      end_row();
    } while (resume_outer_cell());
  }
};

}  // namespace

std::string docx_xml_text(std::string_view xml) {
  const std::string text = utf8_lossy(xml);
  const std::string_view data = text;
  DocxState state;
  std::size_t at = 0;
  std::string_view rest;
  while (true) {
    const std::size_t lt = data.find('<', at);
    if (lt == std::string_view::npos) {
      rest = data.substr(at);
      break;
    }
    state.text_node(data.substr(at, lt - at));
    // An unfinished tag at the end is no text: it is dropped with whatever it holds.
    const std::size_t gt = data.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    state.tag(data.substr(lt + 1, gt - lt - 1));
    at = gt + 1;
  }
  state.finish(rest);
  return tidy_lines(join_strings(state.lines, "\n"));
}

AgentResult<SourceDocument> docx_document(std::string_view bytes, std::string title) {
  const ZipLimits limits{.max_total_size = kDocxXmlLimit, .max_entry_size = kDocxXmlLimit};
  auto entry = read_zip_entry(bytes, kDocumentPart, limits);
  if (!entry) return fail(error_coded(ErrorCode::UnsupportedFormat, "无法读取 DOCX（ZIP 解析失败）：" + entry.error()));
  if (!entry->has_value())
    return fail(error_coded(ErrorCode::UnsupportedFormat, "不是有效的 DOCX（缺少 word/document.xml）"));
  SourceDocument d;
  d.kind = "docx";
  d.title = std::move(title);
  d.text = docx_xml_text((*entry)->data());
  d.method = "ooxml";
  if (d.text.empty()) d.warnings.push_back("DOCX 正文为空");
  d.bytes = bytes.size();
  return d;
}

}  // namespace la
