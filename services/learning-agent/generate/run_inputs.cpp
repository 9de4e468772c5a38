#include "generate/run_inputs.h"

#include "base/files.h"
#include "base/utf8.h"
#include "generate/core/outline_step.h"
#include "generate/remote_source.h"
#include "generate/web/web_collect.h"

namespace la {
namespace {

// A FIFO or device is answered as --source answers it, and a file over the read cap names
// itself; every other read failure is a usage error.
AgentResult<JsonValue> read_outline(const std::string& path) {
  auto text = read_regular_file(path);
  if (!text && text.error() == std::errc::invalid_argument) return fail(error_not_a_file(path));
  if (!text && text.error() == std::errc::file_too_large)
    return fail(error_read("读取文件失败 " + path, text.error()));
  if (!text) return fail(error_coded(ErrorCode::Usage, "无法读取 --outline 文件：" + system_error_text(text.error())));
  auto parsed = json_parse(utf8_lossy(*text));
  if (!parsed) return fail(error_coded(ErrorCode::Usage, "--outline JSON 解析失败：" + parsed.error()));
  return std::move(parsed).value();
}

// The places a run writes to and the outline it starts from.
AgentStatus resolve_stage(GenerateRequest& request, const RunInputs& inputs, const AgentSettings& settings) {
  if (auto made = ensure_dir(settings.out_dir); !made) return made;
  if (inputs.emit_app && !inputs.app_dir)
    return fail(error_new(ErrorCode::Usage, "--emit app 需要同时提供 --app-dir", "示例：--emit app --app-dir /path/to/app"));
  if (inputs.outline_path) {
    auto preset = read_outline(*inputs.outline_path);
    if (!preset) return fail(std::move(preset).error());
    request.preset_outline = std::move(preset).value();
  }
  return ok_status();
}

AgentStatus extract_stage(GenerateRequest& request, const RunInputs& inputs, const AgentSettings& settings) {
  // Before the first request (a --source address is one): an address with user information
  // is refused unnamed, wherever it was given.
  if (auto safe = check_source_addresses(inputs.sources); !safe) return safe;
  if (auto safe = check_web_seeds(request.web_seeds); !safe) return safe;
  for (const std::string& value : inputs.sources) {
    auto doc = read_source(value, settings);
    if (!doc) return fail(std::move(doc).error());
    request.sources.push_back(std::move(doc).value());
  }
  for (const std::string& text : inputs.texts) request.sources.push_back(source_from_text(text));
  return ok_status();
}

}  // namespace

AgentResult<GenerateRequest> resolve_and_extract(GenerateRequest request, const RunInputs& inputs,
                                                 const AgentSettings& settings) {
  if (auto resolved = resolve_stage(request, inputs, settings); !resolved) return fail(std::move(resolved).error());
  if (auto extracted = extract_stage(request, inputs, settings); !extracted) return fail(std::move(extracted).error());
  if (request.question_total && *request.question_total <= request.case_total)
    return fail(error_new(ErrorCode::Usage, no_question_room(*request.question_total, request.case_total),
                          question_room_example(request.case_total, "--questions", "--cases")));
  return request;
}

}  // namespace la
