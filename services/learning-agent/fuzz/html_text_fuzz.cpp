// The HTML converter on arbitrary bytes: it always returns, and the title and text it gives
// are valid UTF-8 whatever the page held. A "<" behind an unclosed quote must not make the
// scanner rescan the rest of the page, which the fuzzer's timeout would show.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "support/fuzz_require.h"
#include "extract/html_text.h"

using la::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const la::SourceDocument d = la::html_to_document_text(html, "默认", size);
  require(la::utf8_valid(d.title), "title is not valid UTF-8", html);
  require(la::utf8_valid(d.text), "text is not valid UTF-8", html);
  require(!d.title.empty(), "no title", html);
  require(d.method == (d.warnings.empty() ? "scoring" : "none"), "method and warnings disagree", html);
  return 0;
}
