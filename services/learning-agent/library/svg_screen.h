// The screen every SVG figure passes before it is shown or packed.
#pragma once

#include <string_view>

namespace la {

// The SVG screen: scripts, foreignObject, javascript: links, remote hrefs, event attributes.
bool svg_is_unsafe(std::string_view svg_text);

}  // namespace la
