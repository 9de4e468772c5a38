/*
 * Drives one generation run from parsed options to a packaged library. The stages run in a fixed
 * order, each feeding the next: options are read, inputs resolved and extracted, the library
 * generated, its metadata worked out, and the package written. One hooks adapter carries progress
 * through both generation and packaging. A stage that fails returns its error at once, so a
 * summary is printed only after packaging has succeeded.
 */
#include "cli/generate_command.h"

#include "base/util.h"
#include "cli/event_lines.h"
#include "cli/generate_options.h"
#include "cli/output.h"
#include "generate/driver.h"
#include "generate/pipeline.h"
#include "generate/run_inputs.h"
#include "package/pack.h"

namespace la {
namespace {

std::string generator_label(std::string_view mode) {
  if (mode == "mock") return "mock（离线确定性）";
  if (mode == "llm+web") return "LLM + 联网检索";
  return "LLM";
}

// A missing or non-numeric value prints as 0, so the summary can pass the result of a failed
// lookup straight in.
std::string number_text(const JsonValue* v) {
  std::string out;
  json_write_number(out, v && v->is_number() ? v->as_number() : 0.0);
  return out;
}

std::string summary_lines(const JsonValue& result, const GeneratedLibrary& gen) {
  const std::string slug = json_text(result, "slug");
  const std::string version = json_text(result, "version");
  const JsonValue& counts = *json_get(result, "counts");
  std::string s = "OK 已生成学习库：" + slug + "-" + version + "\n";
  s += "  目录：" + json_text(result, "root") + "\n";
  s += "  ZIP：" + json_text(result, "zip") + "\n";
  s += "  统计：" + counts_summary(counts) + "；资源 " + number_text(json_get(counts, "resources")) + " 个\n";
  s += "  生成器：" + generator_label(gen.mode) + "；输入源 " + std::to_string(gen.sources.size()) + " 个\n";
  if (gen.model_report) {
    const JsonValue* stats = json_get(*gen.model_report, "stats");
    s += "  LLM：" + number_text(stats ? json_get(*stats, "calls") : nullptr) + " 次调用 / " +
         number_text(stats ? json_get(*stats, "retries") : nullptr) + " 次重试\n";
  }
  return s;
}

}  // namespace

AgentResult<JsonValue> run_generate(const CliOptions& o, bool json, bool quiet, InteractiveHooks* hooks) {
  auto read = read_generate_options(o);
  if (!read) return fail(std::move(read).error());
  GenerateOptions& g = read.value();
  // Hooks win over --json-progress; the silent adapter is left for runs that have neither.
  HooksAdapter adapter = hooks ? HooksAdapter::interactive(*hooks)
                         : g.json_progress ? HooksAdapter::json_progress(emit_event_line)
                                           : HooksAdapter::silent();
  auto request = resolve_and_extract(std::move(g.request), g.inputs, g.settings);
  if (!request) return fail(std::move(request).error());
  auto generated = generate_library(std::move(request).value(), g.settings, adapter);
  if (!generated) return fail(std::move(generated).error());
  // A reference into generated, which must stay alive and unmoved until the summary is printed.
  const GeneratedLibrary& gen = generated.value();
  const PackageMeta meta = package_meta(o, gen.library, gen.mode, g.settings);
  auto packaged = package_library(gen, meta, {g.settings.out_dir, g.inputs.app_dir, opt_flag(o, "force")}, adapter);
  if (!packaged) return fail(std::move(packaged).error());
  JsonValue result = std::move(packaged).value();

  if (hooks) return result;
  if (g.json_progress) {
    // The type and time belong to the event line alone, so they are set on a copy and the returned
    // result stays without them.
    JsonValue line = result;
    json_set(line, "type", "result");
    json_set(line, "at", now_iso());
    emit_event_line(line);
  } else if (json) {
    out_write(json_to_string_pretty(result) + "\n");
  } else if (!quiet) {
    out_write(summary_lines(result, gen));
  }
  return result;
}

}  // namespace la
