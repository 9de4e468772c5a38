/*
 * Builds errors and renders them as JSON or terminal text, with one constant table behind both. An
 * ErrorCode finds its row by position; an AgentError carries only the code's text, so its exit
 * status, like a hint asked for by text, is found by searching the rows. error_io goes through
 * error_coded, which takes the hint from the table and ends in error_new. Details are attached
 * afterwards by error_with_details.
 */
#include "base/error.h"

#include <array>
#include <cstddef>
#include <utility>

namespace la {
namespace {

// A new code takes the next number, a row at the end and a larger array size. A row too few would
// leave a zero code in the last place and fail the check below.
constexpr std::array<ErrorCodeRow, 18> kErrorCodes{{
    {ErrorCode::InputMissing, "LA001", "至少提供 --topic 或 --source 之一", kExitFailure},
    {ErrorCode::UnsupportedFormat, "LA002", "支持的格式：md / txt / html / pdf / docx / 图片 OCR",
     kExitFailure},
    {ErrorCode::SourceCorrupt, "LA003", "检查文件是否损坏或编码是否为 UTF-8", kExitFailure},
    {ErrorCode::PathNotFound, "LA004", "确认路径拼写是否正确", kExitFailure},
    {ErrorCode::SourceNotAllowed, "LA005", "更换来源，或改用已授权的输入源", kExitFailure},
    {ErrorCode::NetworkFailed, "LA006", "检查网络连通性与 DEEPSEEK_API_KEY，或更换输入源后重试", kExitFailure},
    {ErrorCode::ApiKeyMissing, "LA007", "设置 DEEPSEEK_API_KEY，或加 --mock 走本地确定性生成", kExitFailure},
    {ErrorCode::ModelCallFailed, "LA008", "适配层会自动重试；若持续失败，换用能力更强的模型", kExitFailure},
    {ErrorCode::ContentInvalid, "LA009", "查看报告中的 E0xx 错误码与行号", kExitFailure},
    {ErrorCode::PackageInvalid, "LA010", "运行 verify 查看 E1xx / W1xx 明细", kExitFailure},
    {ErrorCode::ContentInsufficient, "LA011", "检查输入源是否为空或编码是否正确", kExitFailure},
    {ErrorCode::Usage, "LA012", "运行 --help 查看参数说明", kExitUsage},
    {ErrorCode::IoFailed, "LA013", "检查目录权限或改用 --out 指定可写目录", kExitFailure},
    {ErrorCode::Unavailable, "LA014", "检查本机工具链与运行环境", kExitFailure},
    {ErrorCode::AlreadyExists, "LA015", "提升 --version 或加 --force 覆盖", kExitFailure},
    {ErrorCode::OutlineDeclined, "LA016", "重新发起并确认大纲即可继续", kExitFailure},
    {ErrorCode::PermissionRequired, "LA017", "该操作需要显式授权后重试", kExitFailure},
    {ErrorCode::GenerationAborted, "LA018", "重新发起生成即可继续", kExitFailure},
}};

// error_code_row indexes the table by the code's number.
constexpr bool rows_in_numeric_order() {
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i)
    if (static_cast<std::size_t>(kErrorCodes[i].code) != i + 1) return false;
  return true;
}
static_assert(rows_in_numeric_order());

constexpr std::string_view kDefaultHint = "未预期的内部错误，请附上日志反馈";

const ErrorCodeRow* find_row(std::string_view text) {
  for (const ErrorCodeRow& row : kErrorCodes)
    if (row.text == text) return &row;
  return nullptr;
}

}  // namespace

std::span<const ErrorCodeRow> error_code_table() { return kErrorCodes; }

// No range check: the code must be a named enumerator, 1 to 18. IoFailed is 13 and reads index 12.
const ErrorCodeRow& error_code_row(ErrorCode code) { return kErrorCodes[static_cast<std::size_t>(code) - 1]; }

std::string_view error_hint(std::string_view code) {
  const ErrorCodeRow* row = find_row(code);
  return row ? row->hint : kDefaultHint;
}

int error_exit_status(const AgentError& e) {
  const ErrorCodeRow* row = find_row(e.code);
  // A text outside the table still ends the process with a failure status, not 0.
  return row ? row->exit_status : kExitFailure;
}

// The hint is taken as given, even when empty; error_to_text then leaves its line out.
AgentError error_new(ErrorCode code, std::string message, std::string hint) {
  return AgentError{std::string(error_code_text(code)), std::move(message), std::move(hint), std::nullopt};
}

AgentError error_coded(ErrorCode code, std::string message) {
  return error_new(code, std::move(message), std::string(error_code_row(code).hint));
}

std::string system_error_text(const std::error_code& ec) {
  // std::error_code::message() uses strerror, which is the text users know from other tools.
  return ec.message();
}

AgentError error_io(std::string_view context, const std::error_code& ec) {
  std::string message(context);
  message += "：";
  message += system_error_text(ec);
  return error_coded(ErrorCode::IoFailed, std::move(message));
}

AgentError error_with_details(AgentError e, JsonValue details) {
  // Replaces details set earlier. `e` is passed by value, so a caller's own error changes only
  // when the result is assigned to it.
  e.details = std::move(details);
  return e;
}

JsonValue error_to_json(const AgentError& e) {
  JsonValue o = JsonValue::object();
  json_set(o, "code", e.code);
  json_set(o, "message", e.message);
  json_set(o, "hint", e.hint);
  json_set(o, "retryable", false);
  // The key is written even without details, so each error's object has the same five keys.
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
