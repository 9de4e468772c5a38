/*
 * Turns a photo into text by running the native agent as a child process and reading the JSON it
 * prints. extract_ocr checks the path and finds the agent, then run_ocr_child starts it, drains
 * its output, waits for the exit code and joins the recognised texts. Each step returns its own
 * failure text, so the first problem met is the one reported.
 */
#include "agent/agent_ocr.h"

#include "agent/agent_locator.h"
#include "util/child_process.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The trimmed view points into the temporary converted string, so it is copied before that
// temporary dies.
std::string trimmed_utf8(std::string_view bytes) { return std::string(trim_white_space(to_utf8_lossy(bytes))); }

// The non-blank texts of the document's `sources`, trimmed, in order.
std::string joined_source_texts(const json& doc) {
  std::string joined;
  // The const operator[] needs an existing key, so contains() has to come before it.
  if (!doc.is_object() || !doc.contains("sources") || !doc["sources"].is_array()) return joined;
  for (const auto& source : doc["sources"]) {
    if (!source.is_object() || !source.contains("text") || !source["text"].is_string()) continue;
    const std::string_view text = trim_white_space(source["text"].get_ref<const std::string&>());
    if (text.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  return joined;
}

}  // namespace

std::string no_ocr_agent_text() { return "未找到本地识别组件：请构建 " + std::string(kAgentSourceDir); }

Result<json> run_ocr_child(const fs::path& agent, const std::string& image) {
  ChildSpec spec;
  spec.argv = agent_argv(NativeAgent{agent});
  spec.argv.insert(spec.argv.end(), {"extract", "--source=" + image, "--json"});
  auto child = ChildProcess::start(spec);
  if (!child) return fail(kOcrStartPrefix + child.error());
  std::string out, err;
  read_child_output(
      *child, [&](std::string_view s) { out.append(s); return true; }, [&](std::string_view s) { err.append(s); });
  // Waiting comes after both streams are drained; a child blocked on a full pipe would otherwise
  // never exit.
  if (!child->wait().success()) {
    const std::string why = trimmed_utf8(err);
    return fail(why.empty() ? std::string(kOcrFailedText) : why);
  }
  const auto doc = try_parse_json_bounded(trimmed_utf8(out));
  if (!doc) return fail(kOcrNotJsonText);
  std::string text = joined_source_texts(*doc);
  if (text.empty()) return fail(kOcrNoTextText);
  return json{{"text", std::move(text)}};
}

Result<json> extract_ocr(const Shell& shell, const std::string& path) {
  const std::string image(trim_white_space(path));
  if (image.empty()) return fail(kOcrNoPathText);
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is reported as
  // missing too.
  if (!fs::is_regular_file(image, ec)) return fail(kOcrMissingPrefix + image);
  const auto agent = find_agent_bin(shell);
  if (!agent) return fail(no_ocr_agent_text());
  return run_ocr_child(*agent, image);
}

}  // namespace mirevol
