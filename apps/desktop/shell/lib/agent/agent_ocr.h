// Text read from a photo of exam questions: the native agent's `extract --source <image> --json`
// recognises it, and the texts of its sources are joined with one blank line between them.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "util/result.h"

namespace mirevol {

inline constexpr char kOcrNoPathText[] = "请先选择一张题目图片";
inline constexpr char kOcrMissingPrefix[] = "图片不存在：";
inline constexpr char kOcrStartPrefix[] = "无法启动识别组件：";
inline constexpr char kOcrFailedText[] = "识别失败：本地识别组件返回错误";
inline constexpr char kOcrNotJsonText[] = "识别结果不是合法 JSON";
inline constexpr char kOcrNoTextText[] = "未从图片中识别出文字";

// "未找到本地识别组件：请构建 services/learning-agent"
std::string no_ocr_agent_text();

// Runs the agent on the image and waits for it, without a time limit; {"text": …} or the
// failure text. Standard input is the null device; environment and working folder are ours.
Result<nlohmann::json> run_ocr_child(const std::filesystem::path& agent, const std::string& image);

// The command: the path trimmed and checked, the native agent found (the script edition has no
// OCR), then run_ocr_child. Blocks; the dispatcher runs it on the blocking pool.
Result<nlohmann::json> extract_ocr(const Shell& shell, const std::string& path);

}  // namespace mirevol
