// How the crawl judges a page: relevance to the topic by weighted keywords, near-copies by
// 5-character shingles, and which of its Markdown links are worth following.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"

namespace la {

// Full Unicode lower-casing (ICU's root rules).
std::string lower_text(std::string_view text);

// Keyword → weight: CJK n-grams (n = 2..6, weight 1, 2, 3, 4, 4) and ASCII words of 3 or more
// bytes (weight 3), from the lower-cased topic.
std::map<std::string, std::uint32_t> topic_keywords(std::string_view topic);

// matched ÷ total weight over the title and the first 6000 characters of the text; 0 when
// only two-character keywords occur, 1 when the topic yields no keyword.
double page_relevance(const std::map<std::string, std::uint32_t>& keywords, std::string_view title,
                      std::string_view text);

// The set of 5-character windows of the page's alphanumeric characters, lower-cased, each kept
// as a 32-bit hash (sorted, unique): a set costs 4 bytes a window, where the windows as text
// would cost several times the page. A collision can only nudge the similarity by a window.
using ShingleSet = std::vector<std::uint32_t>;
ShingleSet page_shingles(std::string_view text);
// |A ∩ B| ÷ |A ∪ B|; two empty sets are 1.
double jaccard(const ShingleSet& a, const ShingleSet& b);

struct WebLink {
  std::string url;     // absolute
  std::string anchor;  // trimmed
};

inline constexpr std::size_t kMaxPageLinks = 80;

// The Markdown links of a page resolved against its address, in order, at most 80.
std::vector<WebLink> page_links(std::string_view page_text, const SourceUrl& page);

// CJK character pairs of the topic (repeats kept), then its ASCII words of 3 or more bytes.
std::vector<std::string> link_keywords(std::string_view topic);
// How many entries of `keywords` occur in the lower-cased "{anchor} {url}".
std::size_t link_score(const std::vector<std::string>& keywords, const WebLink& link);

}  // namespace la
