// Text recognition in images: which engines this machine has, the private cache folder the
// engines read their image copy from, and the reading itself. On Apple systems the Vision
// framework is used through a small helper compiled on first use; elsewhere, and where no
// Swift compiler is found, the outside program tesseract.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"

namespace la {

struct OcrTools {
  bool swiftc = false;
  bool tesseract = false;
};

// Looks the two programs up on PATH, as `which` would.
OcrTools ocr_tools_available();
bool program_on_path(std::string_view name);

// The image (PNG, JPEG, GIF, WebP, BMP) read by OCR: kind "image", the label as title (else
// the file-name stem made safe), method "vision" or "tesseract".
AgentResult<SourceDocument> ocr_image(std::string_view bytes, const std::filesystem::path& path, std::string_view label);

// The cache folder, as an absolute path: LA_OCR_CACHE_DIR when set and not blank, else
// "mirevol-agent" in the temporary folder. Created 0700; refused (LA004 "无法创建 OCR 缓存目录
// {}：{}") when it is a symbolic link, not a folder, owned by another user or writable by
// others, since the engines read the learner's images from it.
AgentResult<std::filesystem::path> prepare_ocr_cache_dir();

// One text box of the Vision helper: its lower-left corner in normalised image coordinates,
// y growing upwards.
struct OcrLine {
  std::string text;
  double confidence = 0;
  double x = 0;
  double y = 0;
};

struct OcrText {
  std::string text;
  std::vector<std::string> warnings;  // the confidence notes
};

// The helper's standard output, one JSON array of boxes; LA003 "Vision OCR 输出不是合法 JSON"
// when it is not an array. Entries that are no object or carry no text read as empty lines.
AgentResult<std::vector<OcrLine>> parse_vision_lines(std::string_view output);
// Boxes to reading order: rows from top to bottom (a box joins the row whose first box lies at
// most 0.012 lower or higher), each row left to right joined by one space. Notes a low average
// row confidence (below 0.5) and rows below 0.3.
OcrText vision_lines_to_text(std::vector<OcrLine> lines);

}  // namespace la
