// The rich-text converter on arbitrary text: whatever comes in, both the block form and the
// inline form read, as a browser reads them, as the converter's own elements only, with every
// attribute value double-quoted and escaped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/richtext.h"
#include "support/html_check.h"

namespace {

void check(std::string_view html) {
  const std::string fault = la::test::rich_html_fault(html);
  if (fault.empty()) return;
  std::fprintf(stderr, "%s\n%.*s\n", fault.c_str(), static_cast<int>(html.size()), html.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // No library folder: picture references stay as written, so no input reads a file.
  la::ImageContext ctx("/nonexistent/richtext-fuzz/content");
  check(la::rich_text_html(text, ctx));
  check(la::inline_html(text, ctx));
  return 0;
}
