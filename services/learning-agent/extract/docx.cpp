#include "extract/docx.h"

#include <algorithm>
#include <array>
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
constexpr std::string_view kCdataOpen = "<![CDATA[", kCdataClose = "]]>";
constexpr std::string_view kCommentOpen = "<!--", kCommentClose = "-->";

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

// The namespace of WordprocessingML, in its transitional and strict forms: the elements read
// here are those of this namespace, whatever prefix the document binds it to.
constexpr std::array<std::string_view, 2> kMainNamespaces{"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                                                          "http://purl.oclc.org/ooxml/wordprocessingml/main"};

bool is_main_namespace(std::string_view uri) {
  return std::find(kMainNamespaces.begin(), kMainNamespaces.end(), uri) != kMainNamespaces.end();
}

// The quoted value of `key` (an attribute name and "=") that starts the tag text or follows
// whitespace or "<".
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view key) {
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

// Calls f(prefix, uri) for each namespace declaration of a tag ("xmlns:p='uri'", and
// "xmlns='uri'" with an empty prefix).
template <class F>
void for_each_namespace_declaration(std::string_view tag, F&& f) {
  constexpr std::string_view xmlns = "xmlns";
  for (std::size_t at = tag.find(xmlns); at != std::string_view::npos; at = tag.find(xmlns, at + 1)) {
    if (at == 0 || !is_space(tag[at - 1])) continue;
    std::size_t eq = at + xmlns.size();
    std::string_view prefix;
    if (eq < tag.size() && tag[eq] == ':') {
      const std::size_t start = eq + 1;
      eq = tag.find('=', start);
      if (eq == std::string_view::npos) return;
      prefix = tag.substr(start, eq - start);
    }
    if (eq >= tag.size() || tag[eq] != '=') continue;
    if (const auto uri = attribute_value(tag.substr(at), tag.substr(at, eq + 1 - at))) f(prefix, *uri);
  }
}

// A cell whose table row was interrupted by a table nested in it: its text so far and the
// finished cells of its row, taken up again when the nested row ends.
struct OpenCell {
  std::string cell;
  std::vector<std::string> cells;
};

// The working record of one scan.
struct DocxState {
  // The prefixes bound to the main namespace, and whether it is the default one. Declarations
  // count from where they stand to the end of the part (Word puts them all on the root); "w"
  // counts until the document binds it otherwise.
  std::vector<std::string> main_prefixes{"w"};
  bool main_is_default = false;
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

  // The content of a CDATA section: text as it stands, entities not decoded.
  void cdata(std::string_view text) {
    if (in_text && !skip) target() += text;
  }

  void declare(std::string_view prefix, std::string_view uri) {
    const bool main = is_main_namespace(uri);
    if (prefix.empty()) {
      main_is_default = main;
      return;
    }
    const auto bound = std::find(main_prefixes.begin(), main_prefixes.end(), prefix);
    if (main && bound == main_prefixes.end()) main_prefixes.emplace_back(prefix);
    else if (!main && bound != main_prefixes.end()) main_prefixes.erase(bound);
  }

  // The local name of an element of the main namespace; empty for any other element.
  std::string_view main_local_name(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return main_is_default ? name : std::string_view();
    const std::string_view prefix = name.substr(0, colon);
    if (std::find(main_prefixes.begin(), main_prefixes.end(), prefix) == main_prefixes.end()) return {};
    return name.substr(colon + 1);
  }

  // The main namespace's "val" attribute, under whichever prefix names it.
  std::optional<std::string_view> val_attribute(std::string_view tag) const {
    for (const std::string& prefix : main_prefixes)
      if (auto value = attribute_value(tag, prefix + ":val=")) return value;
    return std::nullopt;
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
    if (name == "t") in_text = true;
    else if (name == "p") {
      paragraph.clear();
      level = 0;
      list_item = false;
    } else if (name == "tab") append("\t");
    else if (name == "br" || name == "cr") append("\n");
    else if (name == "pStyle") paragraph_style(tag);
    else if (name == "outlineLvl") outline_level(tag);
    else if (name == "numPr") list_item = true;
    else if (name == "tc") {
      in_cell = true;
      cell.clear();
    } else if (name == "tr") {
      // A row inside a cell starts a nested table: the cell keeps what it holds.
      if (in_cell) {
        outer.push_back({std::move(cell), std::move(cells)});
        cell.clear();
        in_cell = false;
      }
      cells.clear();
    } else if (name == "instrText" || name == "delText") skip = true;
  }

  void close(std::string_view name) {
    if (name == "t") in_text = false;
    else if (name == "p") end_paragraph();
    else if (name == "tc") {
      end_paragraph();
      cells.push_back(std::string(trim(cell)));
      cell.clear();
      in_cell = false;
    } else if (name == "tr") {
      end_paragraph();
      end_row();
      resume_outer_cell();
    } else if (name == "instrText" || name == "delText") skip = false;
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
    if (!closing) for_each_namespace_declaration(text, [&](std::string_view p, std::string_view uri) { declare(p, uri); });
    const std::string_view name = main_local_name(text.substr(0, end));
    if (name.empty()) return;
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
    // CDATA and comments end at their own closing marks, whatever ">" they hold; unfinished,
    // they are dropped with whatever they hold, as an unfinished tag is.
    if (const std::string_view here = data.substr(lt); here.starts_with(kCdataOpen) || here.starts_with(kCommentOpen)) {
      const bool cdata = here.starts_with(kCdataOpen);
      const std::size_t open = lt + (cdata ? kCdataOpen : kCommentOpen).size();
      const std::string_view close = cdata ? kCdataClose : kCommentClose;
      const std::size_t end = data.find(close, open);
      if (end == std::string_view::npos) break;
      if (cdata) state.cdata(data.substr(open, end - open));
      at = end + close.size();
      continue;
    }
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
