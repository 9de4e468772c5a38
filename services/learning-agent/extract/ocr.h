// Text recognition in images: which engines this machine has, the private cache folder the
// engines read their image copy from, and the reading itself. On Apple systems the Vision
// framework is used through a small helper compiled on first use; elsewhere, and where no
// Swift compiler is found, the outside program tesseract. The Vision road's process handling
// is built everywhere; only the choice of road depends on the platform.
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

// Apple systems read images with Vision when swiftc is found; elsewhere a Swift compiler
// changes nothing.
#ifdef __APPLE__
inline constexpr bool kVisionPlatform = true;
#else
inline constexpr bool kVisionPlatform = false;
#endif

// What to install for OCR on this platform: the packages that provide tesseract and its
// Chinese data on Linux (as scripts/setup installs them), Xcode's tools or Homebrew on Apple.
#ifdef __APPLE__
inline constexpr std::string_view kOcrInstallAdvice =
    "安装 Xcode Command Line Tools（xcode-select --install），或 brew install tesseract tesseract-lang";
#else
inline constexpr std::string_view kOcrInstallAdvice =
    "安装 tesseract 及其中文语言包（Debian / Ubuntu：sudo apt-get install tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng）";
#endif

// Looks the two programs up on PATH, as `which` would.
OcrTools ocr_tools_available();
bool program_on_path(std::string_view name);

// The image (PNG, JPEG, GIF, WebP, BMP) read by OCR: kind "image", the label as title (else
// the file-name stem made safe), method "vision" or "tesseract".
AgentResult<SourceDocument> ocr_image(std::string_view bytes, const std::filesystem::path& path, std::string_view label);

// The cache folder, as an absolute path: LA_OCR_CACHE_DIR when set and not blank, else
// "mirevol-agent" in the user's cache folder (a shared temporary folder may hold another
// user's folder of that name). Created 0700; refused (LA004 "无法创建 OCR 缓存目录 {}：{}")
// when it is a symbolic link, not a folder, owned by another user or writable by others, since
// the engines read the learner's images from it. The image copies made in it are removed
// after each reading; the compiled Vision helper stays.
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

// The Vision road on the image copy: the helper compiled with swiftc (from PATH, "-O", its
// source, "-o", the helper; 180 s) into the cache folder when missing there, then run on the
// copy with the languages (60 s). LA003 "Vision OCR 编译失败", "Vision OCR 执行失败（退出码
// {}）", "Vision OCR 输出不是合法 JSON", or the time-outs of run_with_timeout.
AgentResult<OcrText> vision_ocr_text(const std::filesystem::path& cache, const std::filesystem::path& copy);

// The helper's standard output, one JSON array of boxes; LA003 "Vision OCR 输出不是合法 JSON"
// when it is not an array. Entries that are no object or carry no text read as empty lines.
AgentResult<std::vector<OcrLine>> parse_vision_lines(std::string_view output);
// Boxes to reading order: rows from top to bottom (a box joins the row whose first box lies at
// most 0.012 lower or higher), each row left to right joined by one space. Notes a low average
// row confidence (below 0.5) and rows below 0.3.
OcrText vision_lines_to_text(std::vector<OcrLine> lines);

}  // namespace la
