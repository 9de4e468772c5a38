#include "base/error.h"

#include <array>
#include <cstring>
#include <utility>

namespace la {
namespace {

struct HintRow {
  std::string_view code;
  std::string_view hint;
};

constexpr std::array<HintRow, 18> kHints{{
    {"LA001", "至少提供 --topic 或 --source 之一"},
    {"LA002", "支持的格式：md / txt / html（当前版本尚未支持 pdf / docx / 图片 OCR）"},
    {"LA003", "检查文件是否损坏或编码是否为 UTF-8"},
    {"LA004", "确认路径拼写是否正确"},
    {"LA005", "更换来源，或改用已授权的输入源"},
    {"LA006", "检查网络连通性与 DEEPSEEK_API_KEY，或更换输入源后重试"},
    {"LA007", "设置 DEEPSEEK_API_KEY，或加 --mock 走本地确定性生成"},
    {"LA008", "适配层会自动重试；若持续失败，换用能力更强的模型"},
    {"LA009", "查看报告中的 E0xx 错误码与行号"},
    {"LA010", "运行 verify 查看 E1xx / W1xx 明细"},
    {"LA011", "检查输入源是否为空或编码是否正确"},
    {"LA012", "运行 --help 查看参数说明"},
    {"LA013", "检查目录权限或改用 --out 指定可写目录"},
    {"LA014", "检查本机工具链与运行环境"},
    {"LA015", "提升 --version 或加 --force 覆盖"},
    {"LA016", "重新发起并确认大纲即可继续"},
    {"LA017", "该操作需要显式授权后重试"},
    {"LA018", "重新发起生成即可继续"},
}};

constexpr std::string_view kDefaultHint = "未预期的内部错误，请附上日志反馈";

}  // namespace

std::string_view error_hint(std::string_view code) {
  for (const auto& row : kHints)
    if (row.code == code) return row.hint;
  return kDefaultHint;
}

AgentError error_new(std::string_view code, std::string message, std::string hint) {
  return AgentError{std::string(code), std::move(message), std::move(hint), std::nullopt};
}

AgentError error_coded(std::string_view code, std::string message) {
  return error_new(code, std::move(message), std::string(error_hint(code)));
}

std::string system_error_text(const std::error_code& ec) {
  // std::error_code::message() uses strerror, which is the text users know from other tools.
  return ec.message();
}

AgentError error_io(std::string_view context, const std::error_code& ec) {
  std::string message(context);
  message += "：";
  message += system_error_text(ec);
  return error_coded("LA013", std::move(message));
}

AgentError error_with_details(AgentError e, JsonValue details) {
  e.details = std::move(details);
  return e;
}

JsonValue error_to_json(const AgentError& e) {
  JsonValue o = JsonValue::object();
  json_set(o, "code", e.code);
  json_set(o, "message", e.message);
  json_set(o, "hint", e.hint);
  json_set(o, "retryable", false);
  json_set(o, "details", e.details ? *e.details : JsonValue());
  return o;
}

std::string error_to_text(const AgentError& e) {
  std::string out = "[" + e.code + "] " + e.message + "\n";
  if (!e.hint.empty()) out += "提示：" + e.hint + "\n";
  if (e.details) out += json_to_string_pretty(*e.details) + "\n";
  return out;
}

}  // namespace la
