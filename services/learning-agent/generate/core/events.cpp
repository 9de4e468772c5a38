/*
 * Builds the JSON objects a run emits: progress, error and final result. Each event builder starts
 * from an empty object, sets its members in turn and stamps the current time last under "at".
 * Labels come from a fixed stage table, and the result is assembled from parts of the run summary.
 */
#include "generate/core/events.h"

#include <array>

#include "base/util.h"

namespace la {
namespace {

struct StageRow {
  std::string_view key;
  std::string_view label;
};

// In pipeline order.
constexpr std::array<StageRow, 11> kStages{{
    {"resolve", "解析输入源"},
    {"extract", "内容提取"},
    {"crawl", "联网抓取"},
    {"dedupe", "去重与质量筛选"},
    {"outline", "构建大纲"},
    {"knowledge", "生成知识板块"},
    {"questions", "生成题目"},
    {"render", "渲染与内容校验"},
    {"pack", "组装学习库包"},
    {"verify", "包校验"},
    {"done", "完成"},
}};

// A key missing from the source leaves the target untouched, so the output omits the member rather
// than carrying an empty one.
void copy_member(JsonValue& to, const JsonValue& from, std::string_view key) {
  if (const JsonValue* v = json_get(from, key)) json_set(to, key, *v);
}

// Without a sources array the result is an empty object. An entry whose chars is missing or not a
// number still counts as a source: chars of 1200, "x" and 300 give sources 3 and totalChars 1500.
JsonValue coverage_of(const JsonValue& summary) {
  JsonValue coverage = JsonValue::object();
  const JsonValue* sources = json_get(summary, "sources");
  if (!sources || !sources->is_array()) return coverage;
  double total = 0;
  for (const JsonValue& s : sources->as_array()) {
    const JsonValue* chars = json_get(s, "chars");
    if (chars && chars->is_number()) total += chars->as_number();
  }
  json_set(coverage, "sources", JsonValue(static_cast<double>(sources->as_array().size())));
  json_set(coverage, "totalChars", JsonValue(total));
  return coverage;
}

JsonValue paths_of(const JsonValue& summary) {
  JsonValue paths = JsonValue::object();
  if (const JsonValue* root = json_get(summary, "root")) {
    json_set(paths, "root", *root);
    json_set(paths, "dir", *root);
  }
  copy_member(paths, summary, "zip");
  return paths;
}

}  // namespace

std::string_view stage_label(std::string_view stage) {
  for (const auto& row : kStages)
    if (row.key == stage) return row.label;
  return {};
}

JsonValue progress_event(std::string_view stage, std::uint32_t percent, std::string_view message) {
  std::string_view label = stage_label(stage);
  JsonValue e = JsonValue::object();
  json_set(e, "type", "progress");
  json_set(e, "stage", stage);
  // A stage outside the table is labelled with its own key, so an unknown stage still has
  // something to show.
  json_set(e, "label", label.empty() ? stage : label);
  json_set(e, "message", message);
  json_set(e, "percent", JsonValue(static_cast<double>(percent)));
  json_set(e, "detail", JsonValue());
  json_set(e, "at", now_iso());
  return e;
}

JsonValue error_event(const AgentError& e) {
  JsonValue line = JsonValue::object();
  json_set(line, "type", "error");
  json_set(line, "ok", false);
  json_set(line, "error", error_to_json(e));
  json_set(line, "at", now_iso());
  return line;
}

JsonValue interact_result_event(const JsonValue& summary) {
  JsonValue line = JsonValue::object();
  json_set(line, "type", "result");
  json_set(line, "ok", true);
  for (std::string_view key : {"topic", "mode", "slug", "version", "counts", "quality", "llm"})
    copy_member(line, summary, key);
  json_set(line, "coverage", coverage_of(summary));
  json_set(line, "paths", paths_of(summary));
  const JsonValue* counts = json_get(summary, "counts");
  // The counts go out twice, as counts and as stats; stats is set even when the summary has no
  // counts.
  json_set(line, "stats", counts ? *counts : JsonValue());
  json_set(line, "at", now_iso());
  return line;
}

}  // namespace la
