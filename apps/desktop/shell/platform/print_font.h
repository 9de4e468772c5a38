// The fonts a printed paper is set in: the system's serif font for its Latin characters and its
// Chinese font for the rest, each cut down to the characters it is asked for. The web engine's PDF writer embeds every font it meets whole (a Chinese font is
// megabytes), so a paper printed in a font of its own few hundred characters stays small.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace mirevol {

// The font's bytes (TrueType or OpenType), holding the glyphs of `text` (UTF-8) and nothing
// else the text does not need; fails with the display text when no font covers it.
Result<std::string> print_font_for(std::string_view text);

}  // namespace mirevol
