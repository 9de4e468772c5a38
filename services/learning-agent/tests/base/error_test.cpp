#include "base/error.h"

#include <gtest/gtest.h>

#include <set>

namespace la {
namespace {

TEST(ErrorHint, EveryCodeHasItsOwnHintAndOthersTheDefault) {
  std::set<std::string> hints;
  for (int i = 1; i <= 18; ++i) {
    char code[6];
    std::snprintf(code, sizeof code, "LA%03d", i);
    std::string_view h = error_hint(code);
    EXPECT_NE(h, "未预期的内部错误，请附上日志反馈") << code;
    hints.insert(std::string(h));
  }
  EXPECT_EQ(hints.size(), 18u);
  EXPECT_EQ(error_hint("LA014"), "检查本机工具链与运行环境");
  EXPECT_EQ(error_hint("LA017"), "该操作需要显式授权后重试");
  for (const char* other : {"LA000", "LA019", "la001", "LA01", "", "E001"})
    EXPECT_EQ(error_hint(other), "未预期的内部错误，请附上日志反馈") << other;
}

TEST(ErrorIo, JoinsContextAndSystemTextWithAFullWidthColon) {
  AgentError e = error_io("创建目录失败 /x/y", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(e.code, "LA013");
  EXPECT_EQ(e.hint, "检查目录权限或改用 --out 指定可写目录");
  EXPECT_EQ(e.message, "创建目录失败 /x/y：Permission denied");
}

TEST(ErrorToJson, MembersInOrderDetailsCopiedOrNull) {
  AgentError plain = error_coded("LA006", "网络请求失败：超时");
  EXPECT_EQ(json_to_string_pretty(error_to_json(plain)),
            "{\n  \"code\": \"LA006\",\n  \"message\": \"网络请求失败：超时\",\n"
            "  \"hint\": \"检查网络连通性与 DEEPSEEK_API_KEY，或更换输入源后重试\",\n"
            "  \"retryable\": false,\n  \"details\": null\n}");

  JsonValue details = JsonValue::object();
  json_set(details, "errors", JsonValue::array());
  AgentError detailed = error_with_details(error_coded("LA010", "m"), details);
  JsonValue j = error_to_json(detailed);
  json_set(*json_get(j, "details"), "errors", JsonValue(1));
  EXPECT_EQ(*detailed.details, details) << "the error keeps its own details";
  EXPECT_EQ(error_with_details(detailed, JsonValue(2)).details, JsonValue(2)) << "earlier details are dropped";
}

TEST(ErrorToText, HintLineOnlyWhenNotEmptyDetailsAfterIt) {
  EXPECT_EQ(error_to_text(error_new("LA001", "无输入", "")), "[LA001] 无输入\n");
  EXPECT_EQ(error_to_text(error_coded("LA015", "已存在")), "[LA015] 已存在\n提示：提升 --version 或加 --force 覆盖\n");
  JsonValue d = JsonValue::object();
  json_set(d, "chars", JsonValue(12));
  EXPECT_EQ(error_to_text(error_with_details(error_new("LA011", "太少", "多给点"), d)),
            "[LA011] 太少\n提示：多给点\n{\n  \"chars\": 12\n}\n");
}

}  // namespace
}  // namespace la
