/*
 * Checks the events the agent reports, by comparing whole serialised lines with expected JSON.
 * Each event passes through without_time, which checks the form of its time and then replaces it
 * with a fixed letter, so the rest of the line can be matched exactly. The cases cover stage
 * labels, progress, errors and the final result built from a run's summary.
 */
#include "generate/core/events.h"

#include <gtest/gtest.h>

#include <regex>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

// The "at" member is a UTC time; replace it so that lines can be compared whole.
std::string without_time(const JsonValue& v) {
  // The change is made on a copy because the event comes in as a const reference.
  JsonValue copy = v;
  const std::regex iso("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$");
  // A missing time becomes an empty string and fails the match, so the member is required as well
  // as its form.
  EXPECT_TRUE(std::regex_match(json_as_str(json_get(copy, "at")).value_or(""), iso));
  json_set(copy, "at", "T");
  return json_to_string(copy);
}

// Upper case or a trailing space makes a key unknown, and an unknown key gives an empty label.
TEST(StageLabel, ExactKeysOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"resolve", "解析输入源"}, {"extract", "内容提取"},     {"crawl", "联网抓取"},
      {"dedupe", "去重与质量筛选"}, {"outline", "构建大纲"}, {"knowledge", "生成知识板块"},
      {"questions", "生成题目"},  {"render", "渲染与内容校验"}, {"pack", "组装学习库包"},
      {"verify", "包校验"},       {"done", "完成"},         {"Verify", ""},
      {"", ""},                   {"verify ", ""},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(stage_label(key), label) << key;
}

TEST(ProgressEvent, MembersInKeyOrderAndLabelFallsBackToKey) {
  EXPECT_EQ(without_time(progress_event("verify", 90, "校验中")),
            R"({"at":"T","detail":null,"label":"包校验","message":"校验中","percent":90,"stage":"verify","type":"progress"})");
  // The percent is neither clamped to 100 nor made negative: 4294967295, the largest 32-bit
  // unsigned value, is printed as it is. The line feed is written as an escape, which keeps the
  // event on one line.
  EXPECT_EQ(without_time(progress_event("Verify", 4294967295u, "a\nb")),
            R"({"at":"T","detail":null,"label":"Verify","message":"a\nb","percent":4294967295,"stage":"Verify","type":"progress"})");
}

TEST(ErrorEvent, CarriesTheErrorObject) {
  AgentError e = error_with_details(error_coded(ErrorCode::NetworkFailed, "网络请求失败：x"), parse(R"({"status":502})"));
  EXPECT_EQ(without_time(error_event(e)),
            R"({"at":"T","error":{"code":"LA006","details":{"status":502},"hint":"检查网络连通性与 DEEPSEEK_API_KEY，或更换输入源后重试","message":"网络请求失败：x","retryable":false},"ok":false,"type":"error"})");
}

TEST(InteractResultEvent, BuiltFromTheSummary) {
  struct Case {
    const char* name;
    const char* summary;
    const char* line;
  };
  // Every array element counts as a source, but only numeric chars are added: five elements with
  // 10, a string, nothing, a bare 7 and 2.5 give 5 sources and 12.5 characters. Without a sources
  // member the coverage stays empty instead of zero. The counts appear twice, as counts and as
  // stats, and the unknown member is dropped.
  const std::vector<Case> cases = {
      {"empty summary", "{}", R"({"at":"T","coverage":{},"ok":true,"paths":{},"stats":null,"type":"result"})"},
      {"empty sources", R"({"sources":[]})",
       R"({"at":"T","coverage":{"sources":0,"totalChars":0},"ok":true,"paths":{},"stats":null,"type":"result"})"},
      {"sources without chars add nothing", R"({"sources":[{"chars":10},{"chars":"5"},{},7,{"chars":2.5}]})",
       R"({"at":"T","coverage":{"sources":5,"totalChars":12.5},"ok":true,"paths":{},"stats":null,"type":"result"})"},
      {"root without zip", R"({"root":"/o/p-1.0.0"})",
       R"({"at":"T","coverage":{},"ok":true,"paths":{"dir":"/o/p-1.0.0","root":"/o/p-1.0.0"},"stats":null,"type":"result"})"},
      {"copied members", R"({"topic":"t","mode":"mock","slug":"s","version":"1.0.0","counts":{"questions":3},"quality":{"q":1},"llm":null,"root":"r","zip":"z","other":1})",
       R"({"at":"T","counts":{"questions":3},"coverage":{},"llm":null,"mode":"mock","ok":true,"paths":{"dir":"r","root":"r","zip":"z"},"quality":{"q":1},"slug":"s","stats":{"questions":3},"topic":"t","type":"result","version":"1.0.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_time(interact_result_event(parse(c.summary))), c.line) << c.name;
}

}  // namespace
}  // namespace la
