/*
 * Holds the error codes to one table of 18 rows, LA001 to LA018, and checks that the functions
 * reading it agree: lookup of a hint by text, lookup of a row by enum, building an AgentError and
 * mapping it to an exit status. The later tests take finished errors and pin their exact JSON and
 * plain text forms, so a change of wording, member order or spacing fails here.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <set>

namespace la {
namespace {

TEST(ErrorHint, EveryCodeHasItsOwnHintAndOthersTheDefault) {
  std::set<std::string> hints;
  for (int i = 1; i <= 18; ++i) {
    // Six bytes fit "LA", three digits and the terminating NUL exactly.
    char code[6];
    std::snprintf(code, sizeof code, "LA%03d", i);
    std::string_view h = error_hint(code);
    EXPECT_NE(h, "未预期的内部错误，请附上日志反馈") << code;
    hints.insert(std::string(h));
  }
  // The set drops duplicates, so two codes sharing a hint would leave 17.
  EXPECT_EQ(hints.size(), 18u);
  EXPECT_EQ(error_hint("LA014"), "检查本机工具链与运行环境");
  EXPECT_EQ(error_hint("LA017"), "该操作需要显式授权后重试");
  // The lookup is exact: numbers just outside the range, lower case, a cut code and an empty
  // string fall to the default.
  for (const char* other : {"LA000", "LA019", "la001", "LA01", "", "E001"})
    EXPECT_EQ(error_hint(other), "未预期的内部错误，请附上日志反馈") << other;
}

TEST(ErrorCodeTable, EveryCodeOnceInOrderWithItsHintAndExitStatus) {
  const auto table = error_code_table();
  ASSERT_EQ(table.size(), 18u);
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ErrorCodeRow& row = table[i];
    char text[24];
    std::snprintf(text, sizeof text, "LA%03zu", i + 1);
    EXPECT_EQ(row.text, text) << i;
    EXPECT_TRUE(texts.insert(row.text).second) << text << " twice";
    // Comparing addresses shows that the enum leads to this very row, not to an equal copy.
    EXPECT_EQ(&error_code_row(row.code), &row) << text;
    EXPECT_FALSE(row.hint.empty()) << text;
    EXPECT_EQ(error_hint(row.text), row.hint) << text;
    // Scripts tell a wrong command line (2) from every other failure (1).
    const int status = row.text == "LA012" ? 2 : 1;
    EXPECT_EQ(row.exit_status, status) << text;

    const AgentError e = error_coded(row.code, "m");
    EXPECT_EQ(e.code, text);
    EXPECT_EQ(e.hint, row.hint) << text;
    EXPECT_EQ(error_exit_status(e), status) << text;
    // The exit status follows the code alone; a caller's own hint does not change it.
    EXPECT_EQ(error_exit_status(error_new(row.code, "m", "own hint")), status) << text;
  }
  EXPECT_EQ(error_code_text(ErrorCode::Usage), "LA012");
  EXPECT_EQ(error_exit_status(AgentError{"LA019", "m", "", std::nullopt}), 1) << "not in the table";
}

TEST(ErrorIo, JoinsContextAndSystemTextWithAFullWidthColon) {
  AgentError e = error_io("创建目录失败 /x/y", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(e.code, "LA013");
  EXPECT_EQ(e.hint, "检查目录权限或改用 --out 指定可写目录");
  EXPECT_EQ(e.message, "创建目录失败 /x/y：Permission denied");
}

TEST(ErrorToJson, MembersInOrderDetailsCopiedOrNull) {
  AgentError plain = error_coded(ErrorCode::NetworkFailed, "网络请求失败：超时");
  EXPECT_EQ(json_to_string_pretty(error_to_json(plain)),
            "{\n  \"code\": \"LA006\",\n  \"message\": \"网络请求失败：超时\",\n"
            "  \"hint\": \"检查网络连通性与 DEEPSEEK_API_KEY，或更换输入源后重试\",\n"
            "  \"retryable\": false,\n  \"details\": null\n}");

  JsonValue details = JsonValue::object();
  json_set(details, "errors", JsonValue::array());
  AgentError detailed = error_with_details(error_coded(ErrorCode::PackageInvalid, "m"), details);
  JsonValue j = error_to_json(detailed);
  // Changes the JSON after the conversion; if it shared storage with the error, the next check
  // would see 1 instead of the empty array.
  json_set(*json_get(j, "details"), "errors", JsonValue(1));
  EXPECT_EQ(*detailed.details, details) << "the error keeps its own details";
  EXPECT_EQ(error_with_details(detailed, JsonValue(2)).details, JsonValue(2)) << "earlier details are dropped";
}

TEST(ErrorToText, HintLineOnlyWhenNotEmptyDetailsAfterIt) {
  // An empty hint drops its whole line, label included.
  EXPECT_EQ(error_to_text(error_new(ErrorCode::InputMissing, "无输入", "")), "[LA001] 无输入\n");
  EXPECT_EQ(error_to_text(error_coded(ErrorCode::AlreadyExists, "已存在")), "[LA015] 已存在\n提示：提升 --version 或加 --force 覆盖\n");
  JsonValue d = JsonValue::object();
  json_set(d, "chars", JsonValue(12));
  EXPECT_EQ(error_to_text(error_with_details(error_new(ErrorCode::ContentInsufficient, "太少", "多给点"), d)),
            "[LA011] 太少\n提示：多给点\n{\n  \"chars\": 12\n}\n");
}

}  // namespace
}  // namespace la
