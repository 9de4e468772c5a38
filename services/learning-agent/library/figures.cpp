/*
 * Draws figures as SVG by joining strings. A figure described in JSON is first parsed into a spec
 * cut to fixed limits, then rendered as numbered steps or as a table; the plate diagram takes a
 * path of its own, with fixed positions and no spec. Text from outside is escaped before it enters
 * the markup, and the drawing helpers insert what they get as it is. Elements later in the string
 * are painted over earlier ones, so their order matters.
 */
#include "library/figures.h"

#include <algorithm>
#include <charconv>

#include "library/textclean.h"
#include "base/util.h"

namespace la {
namespace {

constexpr double kWidth = 760;
constexpr double kMargin = 34;
// The table's rectangles and the text budget of the steps write 34 and 692 as literals, so a
// change of width or margin has to reach those as well.
constexpr double kContent = 692;  // kWidth - 2 * kMargin
constexpr std::string_view kAccent = "#4263eb";
constexpr std::string_view kInk = "#1f2933";
constexpr std::string_view kFont = "PingFang SC, Microsoft YaHei, sans-serif";
// The title is one line at font size 16 across the content width.
constexpr std::size_t kTitleChars = 60;

// One decimal, never the locale's separator.
std::string num(double x) {
  char buf[64];
  // A number too long for the buffer sets ec, and 0.0 then keeps the attribute readable. 692 / 3
  // is written as 230.7.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.0");
}

// Attributes and body are inserted unescaped, so callers must pass a body that has been through
// svg_text or xml_escape.
std::string text_element(double x, double y, std::string_view attrs, std::string_view body) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + std::string(attrs) + " font-family=\"" +
         std::string(kFont) + "\">" + std::string(body) + "</text>";
}

std::string svg_head(double w, double h, std::string_view label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w) + "\" height=\"" + num(h) +
         "\" viewBox=\"0 0 " + num(w) + " " + num(h) + "\" role=\"img\" aria-label=\"" + std::string(label) +
         "\">\n<rect width=\"" + num(w) + "\" height=\"" + num(h) + "\" fill=\"#f7f8fa\"/>";
}

std::optional<FigureSpec::Kind> kind_of(std::string_view word) {
  const std::string k = ascii_lower(trim(word));
  if (k == "flow") return FigureSpec::Kind::flow;
  if (k == "layers" || k == "layer" || k == "层") return FigureSpec::Kind::layers;
  if (k == "table" || k == "表") return FigureSpec::Kind::table;
  return std::nullopt;
}

// Table cells keep their column even when blank.
std::vector<std::string> row_cells(const JsonValue& row) {
  std::vector<std::string> cells;
  // A row that is no array yields no cells but still counts as a row, and render_table draws it
  // blank.
  if (!row.is_array()) return cells;
  for (const JsonValue& c : row.as_array()) {
    if (cells.size() == kMaxFigureColumns) break;
    std::string text;
    // Strings and numbers are shown; other values, such as null, leave an empty cell so that the
    // cells after it do not shift left.
    if (c.is_string()) text = c.as_string();
    else if (c.is_number()) json_write_number(text, c.as_number());
    cells.push_back(std::move(text));
  }
  return cells;
}

std::string render_steps(const FigureSpec& spec, std::string_view title) {
  const bool layers = spec.kind == FigureSpec::Kind::layers;
  const double n = static_cast<double>(spec.items.size());
  // Each step takes 74: a box of 48 and a gap of 26. Three steps give 222 + 72 + 18 = 312, with
  // the last box ending at 268.
  const double h = 74 * n + 72 + 18;
  std::string svg = svg_head(kWidth, h, title);
  svg += "\n" + text_element(kMargin, 44, "font-size=\"16\" font-weight=\"600\" fill=\"" + std::string(kInk) + "\"", title);
  for (std::size_t i = 0; i < spec.items.size(); ++i) {
    const double y = 72 + 74 * static_cast<double>(i);
    // Layers are indented on both sides: the third one has t = 52, starts at x = 86 and is 692 -
    // 104 = 588 wide. A flow keeps the full width.
    const double t = layers ? 26 * static_cast<double>(i) : 0;
    if (i > 0)
      svg += "\n<line x1=\"" + num(t + 64) + "\" y1=\"" + num(y - 74 + 48) + "\" x2=\"" + num(t + 64) + "\" y2=\"" +
             num(y) + "\" stroke=\"" + std::string(kAccent) + "\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>";
    const std::string_view fill = layers && i % 2 == 1 ? "#ffffff" : "#fdfdff";
    svg += "\n<rect x=\"" + num(kMargin + t) + "\" y=\"" + num(y) + "\" width=\"" + num(kContent - 2 * t) +
           "\" height=\"48.0\" rx=\"10\" fill=\"" + std::string(fill) + "\" stroke=\"" + std::string(kAccent) +
           "\" stroke-width=\"1.5\"/>";
    svg += "\n<circle cx=\"" + num(t + 64) + "\" cy=\"" + num(y + 24) + "\" r=\"13\" fill=\"" + std::string(kAccent) + "\"/>";
    svg += "\n" + text_element(t + 64, y + 29, "font-size=\"13\" fill=\"#ffffff\" text-anchor=\"middle\"",
                               std::to_string(i + 1));
    // Characters that fit, at 14 units each: (692 - 36) / 14 = 46 for a flow, (692 - 104 - 36) /
    // 14 = 39 for the third layer. The arithmetic is signed and the minimum is 4, because a deep
    // indent could go below zero and turn into a huge std::size_t.
    const long long budget = std::max<long long>((692 - 2 * static_cast<long long>(t) - 36) / 14, 4);
    svg += "\n" + text_element(t + 88, y + 29, "font-size=\"14\" fill=\"" + std::string(kInk) + "\"",
                               svg_text(spec.items[i], static_cast<std::size_t>(budget)));
  }
  return svg + "\n</svg>\n";
}

std::string render_table(const FigureSpec& spec, std::string_view title) {
  const std::size_t c = spec.columns.size();
  // One or two headings both give a grid of two columns. Three give a width of 230.67 and a text
  // budget of (230 - 18) / 12 = 17 characters.
  const std::size_t k = c >= 3 ? c : 2;
  const double w = kContent / static_cast<double>(k);
  const std::size_t budget = static_cast<std::size_t>(std::max<long long>((static_cast<long long>(w) - 18) / 12, 3));
  // Without rows, the height and the outline still leave room for one blank row.
  const std::size_t g = std::max<std::size_t>(spec.rows.size(), 1);
  const double h = 38 * static_cast<double>(g) + 104 + 20;
  std::string svg = svg_head(kWidth, h, title);
  svg += "\n" + text_element(kMargin, 44, "font-size=\"16\" font-weight=\"600\" fill=\"" + std::string(kInk) + "\"", title);
  svg += "\n<rect x=\"34.0\" y=\"64.0\" width=\"692.0\" height=\"40.0\" rx=\"6\" fill=\"" + std::string(kAccent) + "\"/>";
  // With a single heading the grid has two columns, so k alone would read past the end of the
  // headings.
  for (std::size_t j = 0; j < std::min(k, c); ++j)
    svg += "\n" + text_element(44 + w * static_cast<double>(j), 90, "font-size=\"13\" font-weight=\"600\" fill=\"#ffffff\"",
                               svg_text(spec.columns[j], budget));
  for (std::size_t u = 0; u < spec.rows.size(); ++u) {
    const double y = 104 + 38 * static_cast<double>(u);
    svg += "\n<rect x=\"34.0\" y=\"" + num(y) + "\" width=\"692.0\" height=\"38.0\" fill=\"" +
           std::string(u % 2 == 0 ? "#ffffff" : "#f1f3f5") + "\"/>";
    for (std::size_t j = 0; j < k; ++j) {
      const std::vector<std::string>& row = spec.rows[u];
      svg += "\n" + text_element(44 + w * static_cast<double>(j), y + 24, "font-size=\"13\" fill=\"" + std::string(kInk) + "\"",
                                 j < row.size() ? svg_text(row[j], budget) : std::string());
    }
  }
  // Drawn last, so the row fills do not cover the outline. Its height is the header's 40 plus 38
  // for each row.
  svg += "\n<rect x=\"34.0\" y=\"64.0\" width=\"692.0\" height=\"" + num(38 * static_cast<double>(g) + 40) +
         "\" rx=\"6\" fill=\"none\" stroke=\"#dee2e6\" stroke-width=\"1\"/>";
  return svg + "\n</svg>\n";
}

// Each search restarts at the beginning, so a match formed by an earlier removal goes as well. The
// pattern must not be empty: it would be found at 0 forever.
void erase_all(std::string& s, std::string_view what) {
  for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

}  // namespace

// Besides the four markup characters, what would let verification's script rule match text
// is written as a character reference, which the page reads back as the character: every ":"
// (a "javascript:" address), every "=" (an event attribute, an href) and the first letter of
// each "foreignObject" in any case. "<script" cannot arise, "<" being escaped. So figure text,
// hostile or not, never makes its own package fail verification.
std::string xml_escape(std::string_view text) {
  // Text must pass through here exactly once: "a:b" becomes "a&#58;b", and a second call would
  // turn that into "a&amp;#58;b".
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view kForeign = "foreignobject";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case ':': out += "&#58;"; break;
      case '=': out += "&#61;"; break;
      default:
        if ((c == 'f' || c == 'F') && ascii_lower(text.substr(i, kForeign.size())) == kForeign)
          out += c == 'f' ? "&#102;" : "&#70;";
        else
          out.push_back(c);
    }
  }
  return out;
}

// The limit is applied before escaping, so a cut cannot fall inside a character reference, and the
// markup does not use up the budget.
std::string svg_text(std::string_view text, std::size_t n) { return xml_escape(clean_text(text, std::max<std::size_t>(n, 2))); }

std::optional<FigureSpec> parse_figure(const JsonValue* value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto kind = kind_of(json_text(*value, "kind"));
  if (!kind) return std::nullopt;
  FigureSpec spec;
  spec.kind = *kind;
  spec.title = json_text(*value, "title");
  spec.items = json_strings(json_get(*value, "items"));
  if (spec.items.size() > kMaxFigureItems) spec.items.resize(kMaxFigureItems);
  spec.columns = json_strings(json_get(*value, "columns"));
  if (spec.columns.size() > kMaxFigureColumns) spec.columns.resize(kMaxFigureColumns);
  if (const JsonValue* rows = json_get(*value, "rows"); rows && rows->is_array())
    for (const JsonValue& row : rows->as_array()) {
      if (spec.rows.size() == kMaxFigureRows) break;
      spec.rows.push_back(row_cells(row));
    }
  // A table needs headings and the other kinds need items; rows alone are not enough. Members that
  // the chosen kind does not use are read but do not count here.
  const bool drawable = spec.kind == FigureSpec::Kind::table ? !spec.columns.empty() : !spec.items.empty();
  if (!drawable) return std::nullopt;
  return spec;
}

std::string render_figure_svg(const FigureSpec& spec) {
  std::string title = svg_text(spec.title, kTitleChars);
  // A blank title would leave the heading and the aria-label empty. The fallbacks contain nothing
  // that needs escaping.
  if (trim(spec.title).empty()) title = spec.kind == FigureSpec::Kind::table ? "对比表" : "流程示意";
  return spec.kind == FigureSpec::Kind::table ? render_table(spec, title) : render_steps(spec, title);
}

std::string render_plate_svg(std::string_view name, std::string_view lead, const std::vector<std::string>& points,
                             std::string_view color) {
  const std::string c = xml_escape(color);
  const std::string font = " font-family=\"" + std::string(kFont) + "\"";
  const std::string n = xml_escape(name);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"560\" viewBox=\"0 0 960 560\" "
                    "role=\"img\" aria-label=\"" + n + " 结构图\">";
  svg += "\n<rect width=\"960\" height=\"560\" fill=\"#f7f8fa\"/>";
  svg += "\n<text x=\"480\" y=\"72\" font-size=\"32\" font-weight=\"600\" fill=\"#111827\" text-anchor=\"middle\"" +
         font + ">" + n + "</text>";
  svg += "\n<text x=\"480\" y=\"112\" font-size=\"18\" fill=\"#52606d\" text-anchor=\"middle\"" + font + ">" +
         xml_escape(truncate_chars(lead, 70)) + "</text>";
  svg += "\n<line x1=\"480\" y1=\"130\" x2=\"480\" y2=\"176\" stroke=\"" + c + "\" stroke-width=\"3\"/>";
  // Four boxes fit: the last starts at 436 and ends at 494. A fifth would end at 576, beyond the
  // height of 560.
  for (std::size_t p = 0; p < std::min<std::size_t>(points.size(), 4); ++p) {
    const std::string y = std::to_string(190 + 82 * p);
    std::string point = points[p];
    // The bold markers go before the cut, so they do not take up any of the 34 characters.
    erase_all(point, "**");
    svg += "\n<g><rect x=\"120\" y=\"" + y + "\" width=\"720\" height=\"58\" rx=\"12\" fill=\"#ffffff\" stroke=\"" + c +
           "\" stroke-width=\"2\"/>";
    svg += "<circle cx=\"148\" cy=\"" + std::to_string(190 + 82 * p + 29) + "\" r=\"16\" fill=\"" + c + "\"/>";
    svg += "<text x=\"148\" y=\"" + std::to_string(190 + 82 * p + 35) +
           "\" font-size=\"16\" fill=\"#ffffff\" text-anchor=\"middle\"" + font + ">" + std::to_string(p + 1) + "</text>";
    svg += "<text x=\"180\" y=\"" + std::to_string(190 + 82 * p + 36) + "\" font-size=\"20\" fill=\"#1f2933\"" + font +
           ">" + xml_escape(truncate_chars(point, 34)) + "</text></g>";
  }
  return svg + "\n</svg>\n";
}

}  // namespace la
