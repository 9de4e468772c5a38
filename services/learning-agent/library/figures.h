// Figures as standalone SVG files: the structured figure of a question or case (a flow, a
// stack of layers or a table) and the structure diagram of a knowledge plate. Every number
// is written without the locale, so the same figure gives the same bytes everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace la {

struct FigureSpec {
  enum class Kind { flow, layers, table };
  Kind kind = Kind::flow;
  std::string title;
  std::vector<std::string> items;                // steps of a flow, layers of a stack
  std::vector<std::string> columns;              // table header
  std::vector<std::vector<std::string>> rows;    // table body
};

// What one figure draws at most; entries past these are not read. A figure is one drawing
// in a question, and each entry costs a line of SVG however short it was in the answer.
inline constexpr std::size_t kMaxFigureItems = 20;
inline constexpr std::size_t kMaxFigureColumns = 8;  // also the cells read per row
inline constexpr std::size_t kMaxFigureRows = 30;

// A figure from its JSON form; nothing for an unknown kind or a figure with nothing to draw.
std::optional<FigureSpec> parse_figure(const JsonValue* value);

std::string render_figure_svg(const FigureSpec& spec);

// The diagram of one knowledge plate: its name, lead and first four points.
std::string render_plate_svg(std::string_view name, std::string_view lead,
                             const std::vector<std::string>& points, std::string_view color);

// & < > " as entities, and what could make verification's script rule match (see figures.cpp)
// as character references.
std::string xml_escape(std::string_view text);
// A cell or step text: cleaned, cut to max(n, 2) characters, escaped.
std::string svg_text(std::string_view text, std::size_t n);

}  // namespace la
