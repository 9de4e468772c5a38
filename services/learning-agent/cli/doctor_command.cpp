#include <sys/utsname.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "extract/mod.h"
#include "extract/ocr.h"
#include "cli/output.h"
#include "generate/core/settings.h"
#include "net/url.h"
#include "base/util.h"

namespace la {
namespace {

void doctor_row(JsonValue& checks, std::string_view name, bool ok, std::string detail) {
  JsonValue row = JsonValue::object();
  json_set(row, "name", name);
  json_set(row, "status", ok ? "ok" : "warn");
  json_set(row, "detail", std::move(detail));
  checks.push(std::move(row));
}

std::string platform_name() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return ascii_lower(u.sysname) + "-" + u.machine;
}

std::string format_list(const ExtractCapabilities& caps) {
  std::string s = "支持 Markdown / TXT";
  if (caps.html) s += " / HTML";
  if (caps.pdf) s += " / PDF";
  if (caps.docx) s += " / DOCX";
  if (caps.image) s += " / 图片 OCR";
  return s;
}

// Vision counts only where images are read with it: a Swift compiler on Linux reads none.
bool vision_available(const OcrTools& tools) { return kVisionPlatform && tools.swiftc; }

std::string engines_text(const OcrTools& tools) {
  std::vector<std::string> engines;
  if (vision_available(tools)) engines.push_back("macOS Vision");
  if (tools.tesseract) engines.push_back("tesseract");
  if (engines.empty()) return "无可用 OCR 引擎（" + std::string(kOcrInstallAdvice) + "）";
  return join_strings(engines, " / ");
}

}  // namespace

JsonValue doctor_report() {
  AgentSettings s = load_settings();
  ExtractCapabilities caps = extract_capabilities();
  OcrTools tools = ocr_tools_available();
  bool key = env_value(s.api_key);
  // User information in the address is a credential: it is never shown.
  const std::string base = url_without_userinfo(s.base_url);

  JsonValue checks = JsonValue::array();
  doctor_row(checks, "runtime", true, "C++20 + 系统共享库（libstdc++），单个可执行文件");
  doctor_row(checks, "formats", true, format_list(caps));
  doctor_row(checks, "mock", true, "离线确定性生成可用（--mock）");
  doctor_row(checks, "llm", key,
             key ? "DeepSeek 已配置：" + s.model + " @ " + base + "；并发上限 " + std::to_string(s.concurrency) +
                       "（章节出题、案例批次与知识板块并行）"
                 : "未配置 DEEPSEEK_API_KEY（--mock 仍可用；导出 KEY 后可联网生成）");
  doctor_row(checks, "web", key,
             "联网搜索与网页抓取由 DeepSeek Search/Fetch API 提供（" + base + "，按次计费，需 DEEPSEEK_API_KEY）");
  doctor_row(checks, "pdf", caps.pdf,
             caps.pdf ? "内置 PDF 文本提取（Flate / ToUnicode / 中文），加密 PDF 需先解除密码" : "此版本尚未包含 PDF 文本提取");
  doctor_row(checks, "docx", caps.docx,
             caps.docx ? "内置 DOCX 解析，保留标题、列表与表格结构" : "此版本尚未包含 DOCX 解析");
  doctor_row(checks, "ocr", vision_available(tools) || tools.tesseract,
             "可用引擎：" + engines_text(tools) + "；macOS 首次使用 Vision 会自动编译缓存");

  JsonValue report = JsonValue::object();
  json_set(report, "ok", true);
  json_set(report, "name", "mirevol-agent");
  json_set(report, "version", kAgentVersion);
  json_set(report, "platform", platform_name());
  json_set(report, "checks", std::move(checks));
  return report;
}

AgentResult<int> cmd_doctor(const CliOptions&, bool json, bool) {
  JsonValue report = doctor_report();
  if (json) {
    out_write(json_to_string_pretty(report) + "\n");
    return kExitOk;
  }
  std::string text = "mirevol-agent " + std::string(kAgentVersion) + " (" +
                     json_text(report, "platform") + ")\n";
  for (const JsonValue& c : json_get(report, "checks")->as_array())
    text += "  [" + json_text(c, "status") + "] " + json_text(c, "name") + " — " + json_text(c, "detail") + "\n";
  out_write(text);
  return kExitOk;
}

}  // namespace la
