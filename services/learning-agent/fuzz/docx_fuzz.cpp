// docx_xml_text on any bytes: no crash, no read outside the data (the sanitizers watch), one
// pass (libFuzzer's timeout catches a scan that stalls), and valid UTF-8 out, trimmed, with
// no run of blank lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "base/util.h"
#include "extract/docx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const std::string text = la::docx_xml_text(xml);
  const auto die = [&](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
  };
  if (!la::utf8_valid(text)) die("the text is not valid UTF-8");
  if (la::trim(text).size() != text.size()) die("the text is not trimmed");
  if (text.find("\n\n\n") != std::string::npos) die("the text keeps a run of blank lines");
  return 0;
}
