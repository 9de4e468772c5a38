#include "extract/ocr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "base/env.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/run.h"
#include "base/util.h"
#include "extract/image_size.h"

namespace la {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kTesseractSeconds = 120;
constexpr std::string_view kTesseractLangs = "chi_sim+eng";

// The largest picture read: a 48-megapixel photo or an A4 page scanned at 600 dpi (35 million)
// fits. A mostly white page of 49 million pixels takes tesseract some 230 MB; 900 million took 2.6 GB.
constexpr std::uint64_t kMaxOcrPixels = 50'000'000;
// tesseract's address space, as the PDF reader's child has one: a decoder that runs away ends
// there rather than take the machine's memory.
constexpr std::uint64_t kOcrAddressSpace = std::uint64_t{2} << 30;

// Boxes of one visual row sit at most this far apart in y (normalised coordinates). The slack
// absorbs the binary rounding of decimal inputs: 0.5 - 0.488 is a hair above 0.012 in doubles.
constexpr double kRowTolerance = 0.012;
constexpr double kRowSlack = 1e-9;
constexpr double kLowAverageConfidence = 0.5;
constexpr double kLowRowConfidence = 0.3;

constexpr std::string_view kNoTextWarning = "图片未识别出文字（可能是纯图形或分辨率过低）";

// Every OCR child's time limit, in one place. LA_OCR_TIMEOUT_SECONDS replaces them all when it
// holds a positive number, for machines (and tests) that need another limit.
std::chrono::seconds ocr_timeout(unsigned fallback) {
  const std::uint64_t seconds = env_u64("LA_OCR_TIMEOUT_SECONDS", fallback);
  return std::chrono::seconds(std::min<std::uint64_t>(seconds, 24 * 60 * 60));
}

// Folder faults are no misspelt path: the learner can only point the cache elsewhere.
constexpr std::string_view kCacheDirHint = "可设置 LA_OCR_CACHE_DIR 为本人所有、他人不可写的目录后重试";

AgentError cache_dir_error(const fs::path& dir, std::string_view reason) {
  return error_new(ErrorCode::PathNotFound, "无法创建 OCR 缓存目录 " + path_text(dir) + "：" + std::string(reason),
                   std::string(kCacheDirHint));
}

AgentError cache_write_error(std::string message) {
  return error_new(ErrorCode::PathNotFound, std::move(message),
                   "检查 OCR 缓存目录的磁盘空间与权限，或设置 LA_OCR_CACHE_DIR 为其他目录");
}

// The user's own cache folder: $XDG_CACHE_HOME (when absolute), else ~/Library/Caches on Apple
// systems and ~/.cache elsewhere. Without a home, a folder in the temporary folder that carries
// the user's id, so that it never is another user's.
fs::path default_cache_dir() {
  const fs::path xdg = env_string("XDG_CACHE_HOME", "");
  if (xdg.is_absolute()) return xdg / "mirevol-agent";
  const fs::path home = env_string("HOME", "");
#ifdef __APPLE__
  constexpr std::string_view kUserCaches = "Library/Caches";
#else
  constexpr std::string_view kUserCaches = ".cache";
#endif
  if (home.is_absolute()) return home / kUserCaches / "mirevol-agent";
  std::error_code ec;
  return fs::temp_directory_path(ec) / ("mirevol-agent-" + std::to_string(::geteuid()));
}

// The image copy goes when the reading is done, whatever its outcome.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path path_;
};

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// "OCR 平均置信度 0.42": the mean rounded to 3 decimals, written as JSON writes numbers.
std::string rounded_text(double value) {
  std::string out;
  json_write_number(out, value);
  return out;
}

std::string recognised_text(std::string_view output) {
  const std::string_view text = trim(output);
  return utf8_valid(text) ? std::string(text) : utf8_lossy(text);
}

SourceDocument image_document(std::string text, std::string method, std::vector<std::string> warnings,
                              const fs::path& path, std::string_view label, std::size_t bytes) {
  if (text.empty()) warnings.emplace_back(kNoTextWarning);
  std::string title = label.empty() ? safe_file_name(file_stem_string(path)) : std::string(label);
  return SourceDocument{"image", std::move(title), std::move(text), std::move(method), std::move(warnings), bytes,
                        std::nullopt};
}

AgentResult<std::string> tesseract_text(const fs::path& copy) {
  const std::string langs = env_string("LA_OCR_LANGS", kTesseractLangs);
  // OpenMP's threads spin while they wait for work: on a busy machine one page took 8 to 25 s
  // instead of about one. A single thread reads a page as fast when the machine is idle.
  const RunLimits limits{{{"OMP_THREAD_LIMIT", "1"}}, kOcrAddressSpace};
  auto run = run_with_timeout("tesseract", {path_text(copy), "stdout", "-l", langs, "--psm", "6"},
                              ocr_timeout(kTesseractSeconds), limits);
  if (!run) return fail(std::move(run).error());
  // A crash is a failure too, reported with the status a shell would show for it.
  if (!run->exit.success())
    return fail(tool_error("tesseract OCR 失败（退出码 " + std::to_string(run->exit.shell_status()) + "）", run->err));
  return recognised_text(run->out);
}

constexpr unsigned kCompileSeconds = 180;
constexpr unsigned kHelperSeconds = 60;
constexpr std::string_view kVisionLangs = "zh-Hans,en-US";

// The helper, compiled with swiftc on first use and kept in the cache folder under a name
// that carries the hash of this text, so a changed helper is compiled anew.
constexpr std::string_view kVisionHelperSource = R"swift(// vision-ocr <image-path> [语言1,语言2]
// Recognises the text in an image with the Vision framework and prints one JSON array of
// {"text","confidence","x","y","w","h"}: the box in normalised coordinates, origin at the
// bottom left. Exit 2: no image given; 3: the image cannot be loaded; 4: recognition failed.
import Foundation
import ImageIO
import Vision

func fail(_ message: String, _ status: Int32) -> Never {
  FileHandle.standardError.write((message + "\n").data(using: .utf8)!)
  exit(status)
}

let args = CommandLine.arguments
if args.count < 2 { fail("usage: vision-ocr <image> [langs]", 2) }
let path = args[1]
let langs = args.count > 2 ? args[2].split(separator: ",").map(String.init) : ["zh-Hans", "en-US"]

guard let source = CGImageSourceCreateWithURL(URL(fileURLWithPath: path) as CFURL, nil),
      let image = CGImageSourceCreateImageAtIndex(source, 0, nil) else {
  fail("cannot load image: " + path, 3)
}

func recognize(_ languages: [String]) throws -> [VNRecognizedTextObservation] {
  let request = VNRecognizeTextRequest()
  request.recognitionLevel = .accurate
  request.usesLanguageCorrection = true
  request.recognitionLanguages = languages
  if #available(macOS 13.0, *) { request.automaticallyDetectsLanguage = false }
  try VNImageRequestHandler(cgImage: image, options: [:]).perform([request])
  return request.results ?? []
}

var observations: [VNRecognizedTextObservation] = []
do {
  observations = try recognize(langs)
} catch {
  do {
    observations = try recognize(["en-US"])
  } catch {
    fail("ocr failed: \(error)", 4)
  }
}

var boxes: [[String: Any]] = []
for observation in observations {
  guard let best = observation.topCandidates(1).first else { continue }
  let box = observation.boundingBox
  boxes.append(["text": best.string, "confidence": Double(best.confidence),
                "x": Double(box.origin.x), "y": Double(box.origin.y),
                "w": Double(box.size.width), "h": Double(box.size.height)])
}
let data = try! JSONSerialization.data(withJSONObject: boxes, options: [])
FileHandle.standardOutput.write(data)
)swift";

AgentResult<fs::path> vision_helper(const fs::path& cache) {
  const std::string tag = sha1_hex(kVisionHelperSource).substr(0, 10);
  const fs::path helper = cache / ("vision-ocr-" + tag);
  std::error_code ec;
  if (fs::is_regular_file(helper, ec)) return helper;
  const fs::path source = cache / ("vision-ocr-" + tag + ".swift");
  if (auto written = write_file(source, kVisionHelperSource, 0600); !written)
    return fail(cache_write_error("无法写入 OCR 源码 " + path_text(source) + "：" + written.error().message));
  auto compiled = run_with_timeout("swiftc", {"-O", path_text(source), "-o", path_text(helper)},
                                   ocr_timeout(kCompileSeconds));
  if (!compiled) return fail(std::move(compiled).error());
  if (!compiled->exit.success() || !fs::is_regular_file(helper, ec))
    return fail(error_new(ErrorCode::SourceCorrupt, "Vision OCR 编译失败",
                          "确认已安装 Xcode Command Line Tools（xcode-select --install），或安装 tesseract 作为替代"));
  return helper;
}

AgentResult<OcrText> vision_text_of(const fs::path& cache, const fs::path& copy) {
  auto helper = vision_helper(cache);
  if (!helper) return fail(std::move(helper).error());
  const std::string langs = env_string("LA_OCR_LANGS", kVisionLangs);
  auto run = run_with_timeout(path_text(*helper), {path_text(copy), langs}, ocr_timeout(kHelperSeconds));
  if (!run) return fail(std::move(run).error());
  if (!run->exit.success())
    return fail(tool_error("Vision OCR 执行失败（退出码 " + std::to_string(run->exit.shell_status()) + "）", run->err));
  auto lines = parse_vision_lines(run->out);
  if (!lines) return fail(std::move(lines).error());
  return vision_lines_to_text(std::move(lines).value());
}

// Checked on the header, before any engine decodes the picture. A header that cannot be read
// is left to the engine, which fails on it within its memory cap.
AgentStatus check_pixel_size(std::string_view bytes) {
  const std::optional<ImageSize> size = image_pixel_size(bytes);
  if (!size || size->pixels() <= kMaxOcrPixels) return ok_status();
  return fail(error_new(ErrorCode::SourceCorrupt,
                        "图片过大：" + std::to_string(size->width) + " × " + std::to_string(size->height) +
                            " 像素，超过 OCR 上限 " + std::to_string(kMaxOcrPixels / 10'000) + " 万像素",
                        "请把图片缩小到 " + std::to_string(kMaxOcrPixels / 10'000) + " 万像素以内（例如 8000 × 6000）后重试"));
}

AgentError no_engine_error() { return error_new(ErrorCode::SourceCorrupt, "当前环境没有可用的 OCR 引擎", std::string(kOcrInstallAdvice)); }

}  // namespace

bool program_on_path(std::string_view name) { return find_program(name).has_value(); }

OcrTools ocr_tools_available() { return {program_on_path("swiftc"), program_on_path("tesseract")}; }

AgentResult<OcrText> vision_ocr_text(const fs::path& cache, const fs::path& copy) { return vision_text_of(cache, copy); }

AgentResult<fs::path> prepare_ocr_cache_dir() {
  fs::path dir = fs::path(env_string("LA_OCR_CACHE_DIR", ""));
  std::error_code ec;
  if (dir.empty()) dir = default_cache_dir();
  // Absolute, so the image copy handed to an engine can never read as one of its options.
  dir = fs::absolute(dir, ec);
  if (ec) return fail(cache_dir_error(dir, system_error_text(ec)));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(cache_dir_error(dir, system_error_text(ec)));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(cache_dir_error(dir, system_error_text(std::error_code(errno, std::generic_category()))));
  // Checked on the name itself, never through a link: the folder must be this user's own and
  // closed to writes of others, who could otherwise swap the image an engine reads.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(cache_dir_error(dir, system_error_text(std::error_code(errno, std::generic_category()))));
  if (S_ISLNK(st.st_mode)) return fail(cache_dir_error(dir, "是符号链接，不予使用"));
  if (!S_ISDIR(st.st_mode)) return fail(cache_dir_error(dir, "不是目录"));
  if (st.st_uid != ::geteuid())
    return fail(cache_dir_error(dir, "属于其他用户（uid " + std::to_string(st.st_uid) + "）"));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(cache_dir_error(dir, "其他用户可写（权限 " + octal_mode(st.st_mode) + "）"));
  return dir;
}

AgentResult<std::vector<OcrLine>> parse_vision_lines(std::string_view output) {
  auto parsed = json_parse(output);
  if (!parsed || !parsed->is_array()) return fail(error_coded(ErrorCode::SourceCorrupt, "Vision OCR 输出不是合法 JSON"));
  std::vector<OcrLine> lines;
  for (const JsonValue& box : parsed->as_array()) {
    auto number = [&](std::string_view key) {
      const JsonValue* v = json_get(box, key);
      return v && v->is_number() ? v->as_number() : 0.0;
    };
    lines.push_back({json_text(box, "text"), number("confidence"), number("x"), number("y")});
  }
  return lines;
}

OcrText vision_lines_to_text(std::vector<OcrLine> lines) {
  std::erase_if(lines, [](const OcrLine& l) { return l.text.empty(); });
  std::stable_sort(lines.begin(), lines.end(), [](const OcrLine& a, const OcrLine& b) {
    return a.y != b.y ? a.y > b.y : a.x < b.x;
  });

  struct Row {
    double y;
    double confidence;
    std::vector<const OcrLine*> items;
  };
  std::vector<Row> rows;
  for (const OcrLine& line : lines) {
    if (rows.empty() || std::abs(line.y - rows.back().y) > kRowTolerance + kRowSlack)
      rows.push_back({line.y, line.confidence, {}});
    Row& row = rows.back();
    row.confidence = std::min(row.confidence, line.confidence);
    row.items.push_back(&line);
  }

  OcrText result;
  double sum = 0;
  std::size_t low_rows = 0;
  for (Row& row : rows) {
    std::stable_sort(row.items.begin(), row.items.end(), [](const OcrLine* a, const OcrLine* b) { return a->x < b->x; });
    if (!result.text.empty()) result.text += '\n';
    for (std::size_t i = 0; i < row.items.size(); ++i) {
      if (i > 0) result.text += ' ';
      result.text += row.items[i]->text;
    }
    sum += row.confidence;
    if (row.confidence < kLowRowConfidence) ++low_rows;
  }
  if (!rows.empty()) {
    const double average = std::round(sum / static_cast<double>(rows.size()) * 1000) / 1000;
    if (average < kLowAverageConfidence)
      result.warnings.push_back("OCR 平均置信度 " + rounded_text(average) + "，建议换更高分辨率原图");
  }
  if (low_rows > 0) result.warnings.push_back(std::to_string(low_rows) + " 行文字置信度偏低，建议人工复核");
  return result;
}

AgentResult<SourceDocument> ocr_image(std::string_view bytes, const fs::path& path, std::string_view label) {
  if (auto fits = check_pixel_size(bytes); !fits) return fail(std::move(fits).error());
  auto cache = prepare_ocr_cache_dir();
  if (!cache) return fail(std::move(cache).error());
  // The process id keeps two runs on the same picture from removing each other's copy.
  const fs::path copy = *cache / ("ocr-" + sha1_hex(bytes).substr(0, 12) + "-" + std::to_string(::getpid()) +
                                  dot_extension(path));
  // write_file makes a fresh temporary file (exclusive, never through a link) and renames it
  // over the name, so a stale copy is replaced and a link planted there is refused.
  if (auto written = write_file(copy, bytes, 0600); !written)
    return fail(cache_write_error("无法写入 OCR 临时文件：" + written.error().message));
  const RemovedAtEnd remove_copy(copy);

  const OcrTools tools = ocr_tools_available();
  if (kVisionPlatform && tools.swiftc) {
    auto read = vision_ocr_text(*cache, copy);
    if (!read) return fail(std::move(read).error());
    return image_document(std::move(read->text), "vision", std::move(read->warnings), path, label, bytes.size());
  }
  if (!tools.tesseract) return fail(no_engine_error());
  auto text = tesseract_text(copy);
  if (!text) return fail(std::move(text).error());
  return image_document(std::move(text).value(), "tesseract", {"未启用 Vision OCR，当前使用 tesseract，置信度不可量化"},
                        path, label, bytes.size());
}

}  // namespace la
