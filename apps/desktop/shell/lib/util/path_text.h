// Paths that arrive as text (from the page, a link, a second launch). The system reads a path
// only up to its first NUL, so a text holding one names another file than the one it spells:
// every check would look at one file and the work at another. Such a text is no path.
#pragma once

#include <string_view>

namespace mirevol {

inline constexpr char kPathNulText[] = "路径中含有空字符（NUL），不是有效的路径";

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace mirevol
