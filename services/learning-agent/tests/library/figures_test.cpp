/*
 * Checks the SVG drawings by searching the produced text with regular expressions, without an XML
 * parser. JSON goes through parse_figure into a specification and from there to the renderer,
 * while the plate drawing takes its title, lead and points directly. Expected coordinates are
 * written as literals, so a change to margins, box heights or the way numbers are printed shows up
 * here at once.
 */
#include "library/figures.h"

#include <gtest/gtest.h>

#include <regex>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

// For inputs that must be drawable; refusals are tested by calling parse_figure directly.
FigureSpec figure(std::string_view json) {
  const JsonValue v = parse(json);
  return parse_figure(&v).value();
}

// Reads an attribute of the opening svg tag only, since [^>]* cannot run past its end. The blank
// before the name keeps "width" from matching inside a longer name such as "stroke-width". Without
// a match the result is an empty string.
std::string attr(const std::string& svg, const std::string& name) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* " + name + "=\"([^\"]*)\""))) << name;
  return m[1];
}

// Collects the first group of each match in document order, so a pattern needs one pair of
// parentheses even where only the count is used.
std::vector<std::string> all(const std::string& svg, const std::string& pattern) {
  std::vector<std::string> out;
  // The iterator keeps a pointer to the expression, so it must be a named object that outlives the
  // loop.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(ParseFigure, KindsAliasesAndEmptyFigures) {
  // A kind is accepted in other capitals and under Chinese names, but it also needs content of the
  // right sort: a table needs columns and is not helped by items, and an item of blanks counts as
  // empty.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"kind":"flow","items":["a"]})", true},
      {R"({"kind":"Layers","items":["a"]})", true},
      {R"({"kind":"层","items":["a"]})", true},
      {R"({"kind":"表","columns":["a"]})", true},
      {R"({"kind":"table","items":["a"]})", false},
      {R"({"kind":"flow","items":[" "]})", false},
      {R"({"kind":"pie","items":["a"]})", false},
      {R"({"items":["a"]})", false},
      {R"("flow")", false},
  };
  for (const auto& [json, drawable] : cases) {
    const JsonValue v = parse(json);
    EXPECT_EQ(parse_figure(&v).has_value(), drawable) << json;
  }
  EXPECT_EQ(figure(R"({"kind":"layer","items":["a"]})").kind, FigureSpec::Kind::layers);
  // Cells are turned into text: the number 2 becomes "2" and null becomes an empty cell.
  EXPECT_EQ(figure(R"({"kind":"表","columns":["a"],"rows":[["1",2,null]]})").rows,
            (std::vector<std::vector<std::string>>{{"1", "2", ""}}));
}

TEST(FigureSvg, FlowAndLayersGeometry) {
  const std::string flow = render_figure_svg(figure(R"({"kind":"flow","items":["一","二","三"]})"));
  EXPECT_EQ(attr(flow, "width"), "760.0");
  EXPECT_EQ(attr(flow, "height"), "312.0");
  EXPECT_EQ(attr(flow, "viewBox"), "0 0 760.0 312.0");
  EXPECT_EQ(attr(flow, "aria-label"), "流程示意");  // the default title of an untitled flow
  // Three steps have two dashed lines, one fewer than the steps.
  EXPECT_EQ(all(flow, "<line [^>]*stroke-dasharray=\"(4 3)\"").size(), 2u);
  EXPECT_TRUE(flow.ends_with("</text>\n</svg>\n"));

  const std::string layers = render_figure_svg(figure(R"({"kind":"layers","title":"栈","items":["a","b","c"]})"));
  // Each layer moves in by 26 on both sides, so x grows by 26 and the width shrinks by 52: 34 with
  // 692, 60 with 640, 86 with 588. The middle stays at 380.
  EXPECT_EQ(all(layers, "<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"[0-9.]+\" height=\"48.0\""),
            (std::vector<std::string>{"34.0", "60.0", "86.0"}));
  EXPECT_EQ(all(layers, "<rect x=\"[0-9.]+\" y=\"[0-9.]+\" width=\"([0-9.]+)\" height=\"48.0\""),
            (std::vector<std::string>{"692.0", "640.0", "588.0"}));
  // The fill alternates between two colours, so the third layer repeats the first.
  EXPECT_EQ(all(layers, "height=\"48.0\" rx=\"10\" fill=\"(#[0-9a-f]+)\""),
            (std::vector<std::string>{"#fdfdff", "#ffffff", "#fdfdff"}));
}

TEST(FigureSvg, TableSlotsRowsAndFrame) {
  // A table may have columns and no rows. It still gets a frame with room for one row, so the
  // drawing does not collapse to its header.
  const std::string one = render_figure_svg(figure(R"({"kind":"table","columns":["列"],"rows":[]})"));
  EXPECT_EQ(attr(one, "height"), "162.0");
  EXPECT_EQ(attr(one, "aria-label"), "对比表");
  EXPECT_EQ(all(one, "<rect x=\"34.0\" y=\"([0-9.]+)\" width=\"692.0\" height=\"38.0\"").size(), 0u) << "no body row";
  EXPECT_NE(one.find("height=\"78.0\" rx=\"6\" fill=\"none\""), std::string::npos) << "frame of one empty row";

  const std::string two = render_figure_svg(figure(R"({"kind":"table","columns":["a","b"],"rows":[["x"],["p","q"]]})"));
  // Two slots of 346: cells at 44 and 390; the short first row still draws its second cell, empty.
  EXPECT_EQ(all(two, "<text x=\"([0-9.]+)\" y=\"128.0\""), (std::vector<std::string>{"44.0", "390.0"}));
  EXPECT_NE(two.find("<text x=\"390.0\" y=\"128.0\" font-size=\"13\" fill=\"#1f2933\" font-family=\"PingFang SC, Microsoft "
                     "YaHei, sans-serif\"></text>"),
            std::string::npos);
  // The height of 38 picks out the body rows, whose background alternates.
  EXPECT_EQ(all(two, "height=\"38.0\" fill=\"(#[0-9a-f]+)\""), (std::vector<std::string>{"#ffffff", "#f1f3f5"}));
}

TEST(FigureSvg, TextsAreCleanedEscapedAndCut) {
  // The title covers the characters that need escaping inside an attribute; the item also contains
  // a term that is replaced by a longer wording before it is drawn.
  const std::string svg = render_figure_svg(figure(R"({"kind":"flow","title":"A<B & \"C\"","items":["<扫码>"]})"));
  EXPECT_EQ(attr(svg, "aria-label"), "A&lt;B &amp; &quot;C&quot;");
  EXPECT_NE(svg.find(">&lt;扫描二维码&gt;</text>"), std::string::npos);
  // The budget counts characters, not bytes, and includes the ellipsis: 5 leaves four characters
  // and the mark.
  EXPECT_EQ(svg_text("一二三四五六七八九十", 5), "一二三四…");
  EXPECT_EQ(svg_text("一二三", 0), "一…");  // the budget is at least two characters
  // The first step's budget is (692 - 36) / 14 = 46 characters.
  const std::string step = render_figure_svg(figure(R"({"kind":"flow","items":[")" + std::string(60, 'x') + R"("]})"));
  // One of the 46 places goes to the ellipsis, so 45 of the 60 letters remain.
  EXPECT_NE(step.find(">" + std::string(45, 'x') + "…</text>"), std::string::npos);
}

// Six points go in and the first four are drawn, 82 apart from 190 on. The fifth must not appear
// anywhere, and the ** marks are removed from the text.
TEST(PlateSvg, FourPointsAtMostWithoutEmphasis) {
  const std::vector<std::string> points = {"**甲**：一", "乙", "丙", "丁", "戊", "己"};
  const std::string svg = render_plate_svg("板块<1>", "导语", points, "#0ca678");
  EXPECT_NE(svg.find("aria-label=\"板块&lt;1&gt; 结构图\""), std::string::npos);
  EXPECT_EQ(all(svg, "<g><rect x=\"120\" y=\"([0-9]+)\"").size(), 4u);
  EXPECT_EQ(all(svg, "<g><rect x=\"120\" y=\"([0-9]+)\""), (std::vector<std::string>{"190", "272", "354", "436"}));
  EXPECT_NE(svg.find(">甲：一</text>"), std::string::npos);
  EXPECT_EQ(svg.find("戊"), std::string::npos);
  EXPECT_TRUE(svg.ends_with("\n</svg>\n"));
}

}  // namespace
}  // namespace la
