// A fetched page's text is outside input: the link scan, the shingles and the relevance on
// arbitrary bytes always return, links stay absolute http(s) addresses, at most 80 of them,
// and the similarity stays within [0, 1].
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "support/fuzz_require.h"
#include "generate/web/web_text.h"

using la::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const la::SourceUrl page = la::parse_source_url("https://h.example/a/b/page.html").value();
  const auto links = la::page_links(text, page);
  require(links.size() <= la::kMaxPageLinks, "too many links", text);
  for (const la::WebLink& l : links) {
    auto again = la::parse_source_url(l.url);
    require(again.ok() && la::url_to_string(*again) == l.url, "a link that is no canonical http(s) address", text);
  }
  const std::size_t half = size / 2;
  const double j = la::jaccard(la::page_shingles(text.substr(0, half)), la::page_shingles(text.substr(half)));
  require(j >= 0.0 && j <= 1.0, "similarity out of range", text);
  require(la::utf8_valid(la::lower_text(text)), "lower-cased text is not valid UTF-8", text);
  static const auto keywords = la::topic_keywords("操作系统 kernel");
  const double r = la::page_relevance(keywords, "", text);
  require(r >= 0.0 && r <= 1.0, "relevance out of range", text);
  return 0;
}
