// HTML pages as a SourceDocument: a hand-written scanner that finds tags by "<" and ">",
// drops elements without reading matter, keeps headings, paragraphs and list items as light
// Markdown, and falls back to plain text when the page holds its words elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "extract/entities.h"
#include "extract/mod.h"

namespace la {

struct HtmlTag {
  std::string name;  // ASCII lower case; empty for "<!doctype ...>", comments and the like
  bool closing = false;
  bool void_tag = false;  // ends in "/" or never has content ("br", "img", ...)
};

// Never fails: a page without a title takes default_title, an empty one gets a warning.
// Invalid UTF-8 in the page reads as U+FFFD.
SourceDocument html_to_document_text(std::string_view html, std::string_view default_title, std::uint64_t size);

// Every run of Unicode white space becomes one space; the result is trimmed.
std::string collapse_whitespace(std::string_view text);
// Unified line ends, single spaces within trimmed lines, at most one empty line in a row.
std::string normalize_block_text(std::string_view text);
// The first ">" at or after start outside a quoted stretch ("..." or '...').
std::optional<std::size_t> find_tag_end(std::string_view text, std::size_t start);
// The tag from the text between "<" and ">".
HtmlTag parse_html_tag(std::string_view tag_text);

}  // namespace la
