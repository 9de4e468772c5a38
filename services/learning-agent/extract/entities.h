// Character references in markup text, shared by the readers of markup formats.
#pragma once

#include <string>
#include <string_view>

namespace la {

// The text with "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;" (as a plain space) and
// numeric references replaced; any other "&" stays as it is. Valid UTF-8 in, valid UTF-8 out.
std::string decode_entities(std::string_view text);

}  // namespace la
