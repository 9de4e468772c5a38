// Markdown image references of library texts as the package verification reads them, and the
// clean-up that keeps a package from naming an image it does not hold: a learner's topic, an
// outline name or a model answer may write "![图](resources/images/nope.png)", which the
// package would then carry as a reference to a file that is not there.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"

namespace la {

// Each "![alt](link)" of the text: at is the "!", close the "]" right before "(", end the ")".
// The "]" is the first one after "![" and the ")" the first one after "](", so the alt text
// holds no "]" and the link no ")". Both searches resume where the last one ended as long as
// that lies ahead, so a text full of "![" is read in one pass.
template <typename Fn>
void for_each_image_link(std::string_view t, Fn&& fn) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t close = npos, end = npos;
  bool have_close = false, have_end = false;
  for (std::size_t at = t.find("!["); at != npos; at = t.find("![", at + 2)) {
    if (!have_close || (close != npos && close < at + 2)) {
      close = t.find(']', at + 2);
      have_close = true;
    }
    if (close == npos) return;
    if (close + 1 >= t.size() || t[close + 1] != '(') continue;
    if (!have_end || (end != npos && end < close + 2)) {
      end = t.find(')', close + 2);
      have_end = true;
    }
    if (end == npos) return;
    fn(at, close, end);
  }
}

// The package path a reference names: "resources/…" as it stands, "images/…" below
// "resources/"; empty for anything else (web addresses, data: URIs, other paths).
std::string package_image_path(std::string_view reference);

// The text without references to package images outside `registered` (package paths such as
// "resources/images/q-01-01-01.svg"): each such "![alt](link)" becomes its alt text, and a text
// that as a whole reads as such a path, once trimmed, is quoted as 「…」.
std::string drop_unregistered_image_refs(std::string_view text, const std::set<std::string>& registered);
// The same for every string inside a JSON value, in place.
void drop_unregistered_image_refs(JsonValue& value, const std::set<std::string>& registered);

}  // namespace la
