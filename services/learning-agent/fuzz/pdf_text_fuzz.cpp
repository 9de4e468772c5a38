// The parent's side of the PDF road on any bytes: the child's stream decoded in two pieces
// (split where the first byte says) must agree with the whole, and every page the decoder
// hands on goes through the clean-up, which must give valid UTF-8, trimmed, with no run of
// blank lines, and be left as it is by a second pass.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "base/util.h"
#include "extract/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto die = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
  };
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const la::PdfPages whole = la::decode_pdf_frames(bytes);
  const std::size_t split = size ? data[0] % (size + 1) : 0;
  std::vector<std::string> pages;
  la::PdfFrameReader reader([&](std::string_view page) { pages.emplace_back(page); });
  if (reader.feed(bytes.substr(0, split))) reader.feed(bytes.substr(split));
  if (reader.outcome() != whole.outcome) die("pieces and the whole disagree on the outcome");
  if (whole.outcome == la::PdfOutcome::Pages && pages != whole.pages) die("pieces and the whole disagree on the pages");

  // The bytes themselves as one page's text, too.
  pages.emplace_back(bytes);
  for (const std::string& page : pages) {
    const std::string text = la::clean_pdf_text(page);
    if (!la::utf8_valid(text)) die("the text is not valid UTF-8");
    if (la::trim(text).size() != text.size()) die("the text is not trimmed");
    if (text.find("\n\n\n") != std::string::npos) die("the text keeps a run of blank lines");
    if (la::clean_pdf_text(text) != text) die("a second clean-up changes the text");
  }
  return 0;
}
