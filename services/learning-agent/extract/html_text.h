// HTML pages as a SourceDocument: a hand-written scanner that finds tags by "<" and ">",
// drops elements without reading matter, keeps headings, paragraphs and list items as light
// Markdown, and falls back to plain text when the page holds its words elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// find_tag_end for the starts of one forward scan, each start at or after the one before.
// Asking find_tag_end afresh at each "<" would rescan to the end of the page for every "<"
// behind an unclosed quote; this answers all of them in time linear in the text.
class TagEnds {
 public:
  explicit TagEnds(std::string_view text);  // the text must outlive this
  // The same, keeping its answers in `buffer`, whose memory a caller may hand from one page to
  // the next.
  TagEnds(std::string_view text, std::vector<std::uint32_t>& buffer);
  TagEnds(const TagEnds&) = delete;
  TagEnds& operator=(const TagEnds&) = delete;
  std::optional<std::size_t> at(std::size_t start);

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::string_view text_;
  bool per_tag_ = true;                   // texts of 4 GiB and more: find_tag_end itself
  std::vector<std::uint32_t> own_;        // the buffer when the caller gives none
  std::vector<std::uint32_t>& at_quote_;  // the answer from each quote, in text order; kNone: none
  std::size_t passed_ = 0;               // the bytes the walk has passed,
  std::size_t quotes_passed_ = 0;        // and the quotes among them
};

// The tag from the text between "<" and ">".
HtmlTag parse_html_tag(std::string_view tag_text);

}  // namespace la
