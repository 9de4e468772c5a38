/*
 * Checks the text-cleaning helpers against tables of input and expected output: phrase
 * replacement, whitespace collapsing and length cuts first, then lenient reading of JSON values as
 * string lists and as weights. The JSON helpers take a pointer, and null is tested as the absent
 * value.
 */
#include "library/textclean.h"

#include <gtest/gtest.h>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

TEST(CleanText, ReplacesCollapsesAndCuts) {
  // Whitespace is collapsed and trimmed before the length is measured, so "  一  二  " fits a limit
  // of 3. The ellipsis counts toward the limit, yet non-empty text still yields it at limit 0.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"关注微信公众号，扫码加群领取内部资料", 100, "关注公众号，扫描二维码加入学习群领取培训资料"},
      {"学员回忆版真题", 100, "真题回顾真题"},
      {"来自学霸通教育的讲义", 100, "来自的讲义"},
      {"  a \t\n b\u3000c  ", 100, "a b c"},
      {std::string("a\0b", 3), 100, "ab"},
      {"一二三四五六", 4, "一二三…"},
      {"一二三四", 4, "一二三四"},
      // Spaces count toward the cut like any character; the cut lands after the first n - 1.
      {"一 二 三", 5, "一 二 三"},
      {"一 二 三", 4, "一 二…"},
      {"  一  二  ", 3, "一 二"},
      {"a", 0, "…"},
      {"", 0, ""},
      {" \t\n\u3000", 10, ""},
      {std::string("a \0 b\0", 6), 10, "a b"},
      // Ill-formed bytes become U+FFFD, each stray continuation byte one character.
      {"a\xFF" "b", 10, "a\xEF\xBF\xBD" "b"},
      {"\x80\x80\x80", 2, "\xEF\xBF\xBD…"},
      {"扫码扫码", 100, "扫描二维码扫描二维码"},
      {"学学员回忆版", 100, "学真题回顾"},
      {"微信公众", 100, "微信公众"},
      {"末尾金榜题名网校", 100, "末尾"},
  };
  for (const auto& [in, n, out] : cases) EXPECT_EQ(clean_text(in, n), out) << in;
  // Pipes become spaces without a second collapse, hence the two spaces before c.
  EXPECT_EQ(clean_field("a|b |c", 10), "a b  c");
}

TEST(JsonStrings, TextsNumbersAndBlanks) {
  EXPECT_EQ(json_strings(nullptr), std::vector<std::string>{});
  const JsonValue one = parse(R"(" x ")");
  EXPECT_EQ(json_strings(&one), std::vector<std::string>{" x "});
  const JsonValue blank = parse(R"("  ")");
  EXPECT_TRUE(json_strings(&blank).empty());
  const JsonValue list = parse(R"(["a", " ", 3, 1.5, null, {"x":1}, "b"])");
  EXPECT_EQ(json_strings(&list), (std::vector<std::string>{"a", "3", "1.5", "b"}));
  const JsonValue object = parse(R"({"a":"b"})");
  EXPECT_TRUE(json_strings(&object).empty());
}

TEST(ParseWeight, Table) {
  // Numbers are truncated, then clamped to 1..5; strings must hold a whole integer. Whatever else
  // comes in falls back to 3.
  const std::vector<std::pair<std::string, int>> cases = {
      {"4", 4},   {"4.9", 4}, {"0", 1},       {"-3", 1},      {"9", 5},    {"\" 2 \"", 2},
      {"\"7\"", 5}, {"\"x\"", 3}, {"\"2.5\"", 3}, {"null", 3},    {"true", 3}, {"[]", 3},
  };
  for (const auto& [text, weight] : cases) {
    const JsonValue v = parse(text);
    EXPECT_EQ(parse_weight(&v), weight) << text;
  }
  EXPECT_EQ(parse_weight(nullptr), 3);
}

}  // namespace
}  // namespace la
