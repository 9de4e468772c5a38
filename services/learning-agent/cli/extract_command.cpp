#include "cli/commands.h"
#include "extract/mod.h"
#include "cli/output.h"
#include "generate/remote_source.h"
#include "generate/core/settings.h"
#include "base/files.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::size_t kPreviewChars = 200;

std::string human_lines(const SourceDocument& d) {
  std::string s = "OK " + d.title + " [" + d.kind + "] " + std::to_string(source_chars(d)) + " 字符 · " +
                  std::to_string(d.bytes) + " 字节\n";
  for (const std::string& w : d.warnings) s += "  警告：" + w + "\n";
  s += "  " + take_chars(d.text, kPreviewChars) + "\n";
  return s;
}

}  // namespace

AgentResult<int> cmd_extract(const CliOptions& o, bool json, bool quiet) {
  const AgentSettings settings = load_settings();
  std::vector<SourceDocument> sources;
  const std::vector<std::string> values = opt_values(o, "source");
  if (auto safe = check_source_addresses(values); !safe) return fail(std::move(safe).error());
  for (const std::string& value : values) {
    auto doc = read_source(value, settings);
    if (!doc) return fail(std::move(doc).error());
    sources.push_back(std::move(doc).value());
  }
  for (const std::string& text : opt_values(o, "text")) sources.push_back(source_from_text(text));
  if (sources.empty()) return fail(error_coded(ErrorCode::Usage, "extract 需要 --source 或 --text"));

  if (auto out = opt_last(o, "out")) {
    auto made = ensure_dir(*out);
    if (!made) return fail(std::move(made).error());
  }

  if (json) {
    JsonValue doc = JsonValue::object();
    json_set(doc, "ok", true);
    JsonValue list = JsonValue::array();
    for (const SourceDocument& d : sources) list.push(source_to_json(d));
    json_set(doc, "sources", std::move(list));
    out_write(json_to_string_pretty(doc) + "\n");
  } else if (!quiet) {
    std::string text;
    for (const SourceDocument& d : sources) text += human_lines(d);
    out_write(text);
  }
  return kExitOk;
}

}  // namespace la
