/*
 * Searches a lowercased copy of the SVG as plain text, without parsing it, and the first hit
 * rejects the whole picture.
 */
#include "library/svg_screen.h"

#include <string>

#include "base/util.h"

namespace la {
namespace {

bool is_svg_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

bool svg_is_unsafe(std::string_view svg_text) {
  const std::string s = ascii_lower(svg_text);
  constexpr std::size_t npos = std::string::npos;
  for (std::string_view needle : {"<script", "foreignobject", "javascript:"})
    if (s.find(needle) != npos) return true;
  // What precedes href is ignored, so xlink:href matches too; a value such as "#a" passes.
  for (std::size_t at = s.find("href="); at != npos; at = s.find("href=", at + 1)) {
    std::string_view rest = std::string_view(s).substr(at + 5);
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'') &&
        (rest.substr(1).starts_with("http") || rest.substr(1).starts_with("//")))
      return true;
  }
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t at = s.find("on"); at != npos; at = s.find("on", at + 1)) {
    // The name must start the text or follow a blank or "<": the "on" inside version= is skipped,
    // while " onload =" is caught.
    if (at > 0 && !is_svg_space(s[at - 1]) && s[at - 1] != '<') continue;
    std::size_t i = at + 2;
    // At least one letter must follow, so a bare on= does not count.
    if (i >= s.size() || !letter(s[i])) continue;
    while (i < s.size() && (letter(s[i]) || s[i] == '-')) ++i;
    while (i < s.size() && is_svg_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') return true;
  }
  return false;
}

}  // namespace la
