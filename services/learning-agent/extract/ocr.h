// Text recognition in images: which engines this machine has.
#pragma once

#include <string_view>

namespace la {

struct OcrTools {
  bool swiftc = false;
  bool tesseract = false;
};

// Looks the two programs up on PATH, as `which` would.
OcrTools ocr_tools_available();
bool program_on_path(std::string_view name);

}  // namespace la
