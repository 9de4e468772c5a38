/*
 * Checks the small text and JSON helpers with tables of input and expected output: shortening
 * chapter names, framing labelled blocks, picking the first usable text, stripping punctuation,
 * and keeping counters in a report. The helpers tested here are independent of each other, and
 * apart from the report ones they return a value without changing their input.
 */
#include "generate/model/model_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }
// Member order matters to the model and to readers of the report.
std::string in_order(const JsonValue& v) { return json_to_string(v, kJsonCompactInOrder); }

TEST(ModelText, ChapterLabel) {
  // The last row has 25 characters and is cut to 23 plus an ellipsis, 24 in all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"第三章 网络协议", "网络协议"},
      {"  第十二章   安全  ", "安全"},
      {"1.2 路由选择", "路由选择"},
      {"12 交换", "交换"},
      {"1.2a 路由", "1.2a 路由"},      // not only digits and dots
      {"第一部分 概论", "第一部分 概论"},  // no 章
      {"一二三四五六七八九十一二三四五六七八九十一二三四五", "一二三四五六七八九十一二三四五六七八九十一二三…"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chapter_label(in), out) << in;
}

TEST(ModelText, LabelBlockFramesOnce) {
  // A block that already starts with the same label is returned unchanged; a different label
  // counts as part of the text and is framed as well.
  EXPECT_EQ(label_block("背景", "某公司"), "【背景】某公司");
  EXPECT_EQ(label_block("背景", "【背景】某公司"), "【背景】某公司");
  EXPECT_EQ(label_block("背景", "【场景】某公司"), "【背景】【场景】某公司");
}

TEST(ModelText, FirstTextSkipsBlankAndNonText) {
  const JsonValue o = parse(R"({"title":"  ","name":3,"heading":"标题","other":"x"})");
  EXPECT_EQ(first_text(o, {"title", "name", "heading", "other"}), "标题");
  EXPECT_EQ(first_text(o, {"title", "name"}), "");
  EXPECT_EQ(first_text(o, {"missing"}), "");
}

TEST(ModelText, StripPunctDropsSpacingAndListedMarks) {
  EXPECT_EQ(strip_punct("TCP 是，面向连接的。协议？（对）\"'「」“”"), "TCP是面向连接的协议对");
  EXPECT_EQ(strip_punct("a:b;c!d?e,f.g"), "abcdefg");
  EXPECT_EQ(strip_punct("保留《书名号》"), "保留《书名号》");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"甲、乙；丙：丁:戊,己.庚;辛!壬？癸?子「丑」寅“卯”辰(巳)午（未）申'酉\"戌", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌"},
      {"啊！《书》·…—[x]", "啊！《书》·…—[x]"},  // marks outside the list stay
      {"a\u3000b\tc\u00A0d\u2003e\nf\u0085g", "abcdefg"},
      {"a\xFF\xE4\xB8" "b", "a\uFFFD\uFFFD" "b"},  // ill-formed bytes are replaced, not dropped
      {"", ""},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_punct(text), stripped) << text;
}

TEST(ModelText, ChineseNumerals) {
  // Chinese numerals cover 1 to 19, and 0 and 20 come out as digits.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {1, "一"}, {9, "九"}, {10, "十"}, {11, "十一"}, {19, "十九"}, {20, "20"}, {0, "0"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(chinese_numeral(n), text) << n;
}

TEST(ModelText, CountersAndFlags) {
  // The counter a goes 2, 3, 6. A value that is no number, like "x", restarts from zero and
  // becomes 1, and a missing key is created.
  JsonValue r = parse(R"({"a":2,"b":"x","c":true})");
  bump_counter(r, "a");
  bump_counter(r, "b");
  bump_counter(r, "missing");
  bump_counter(r, "a", 3);
  set_flag(r, "c", false);
  set_flag(r, "d", true);
  EXPECT_EQ(in_order(r), R"({"a":6,"b":1,"c":false,"missing":1,"d":true})");
}

// Numbers in model output may be anything a JSON number can hold, or what arithmetic made.
TEST(ModelText, WeightOfExtremeNumbers) {
  // Converting a double outside int's range is undefined in C++, so the limits 1 and 5 have to be
  // applied before any conversion. NaN compares false with both limits and needs its own answer,
  // the middle weight 3.
  const std::vector<std::pair<double, int>> cases = {
      {1e300, 5},
      {-1e300, 1},
      {std::numeric_limits<double>::infinity(), 5},
      {-std::numeric_limits<double>::infinity(), 1},
      {std::nan(""), 3},
  };
  for (const auto& [x, w] : cases) {
    const JsonValue v(x);
    EXPECT_EQ(parse_weight(&v), w) << x;
  }
  // 1e400 is beyond a double's range, yet the text still has to parse and give the highest weight.
  const JsonValue huge = parse("1e400");
  EXPECT_EQ(parse_weight(&huge), 5);
}

}  // namespace
}  // namespace la
