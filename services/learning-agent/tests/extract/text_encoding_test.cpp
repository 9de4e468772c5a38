// Which encoding a label, a mark or a page's <meta> names, the conversion's edges, and where
// text turns into binary.
#include <gtest/gtest.h>

#include <string>

#include "extract/text_encoding.h"
#include "net/http.h"

namespace la {
namespace {

TEST(TextEncoding, LabelsMarksAndMetaTags) {
  struct Case {
    const char* label;
    std::optional<std::string_view> converter;  // nothing: not read here
  };
  for (const Case& c : std::initializer_list<Case>{{"GBK", "GB18030"}, {" gb2312 ", "GB18030"}, {"GB18030", "GB18030"},
                                                   {"x-gbk", "GB18030"}, {"utf-16", "UTF-16LE"}, {"UTF-16BE", "UTF-16BE"},
                                                   {"utf8", ""}, {"Big5", "Big5-HKSCS"}, {"latin1", std::nullopt},
                                                   {"", std::nullopt}, {"gbk2", std::nullopt}}) {
    const auto e = encoding_for_label(c.label);
    EXPECT_EQ(e.has_value(), c.converter.has_value()) << c.label;
    if (e && c.converter) EXPECT_EQ(e->converter, *c.converter) << c.label;
  }
  EXPECT_EQ(byte_order_mark("\xFF\xFEx")->encoding.converter, "UTF-16LE");
  EXPECT_EQ(byte_order_mark("\xFE\xFFx")->length, 2u);
  EXPECT_EQ(byte_order_mark("\xEF\xBB\xBFx")->length, 3u);
  EXPECT_FALSE(byte_order_mark("\xFF").has_value());

  EXPECT_EQ(meta_charset_label("<META CHARSET=GBK>"), "gbk");
  EXPECT_EQ(meta_charset_label("<meta http-equiv='Content-Type' content='text/html; charset = \"gb2312\"'>"), "gb2312");
  EXPECT_EQ(meta_charset_label("<meta name=a><meta charset=\"utf-8\"/>"), "utf-8");
  EXPECT_EQ(meta_charset_label("<p>charset=gbk</p>"), "");
  // Only the head of the page is read, as browsers read it.
  EXPECT_EQ(meta_charset_label(std::string(1100, ' ') + "<meta charset=gbk>"), "");

  EXPECT_EQ(content_type_charset("text/html; charset=GBK"), "GBK");
  EXPECT_EQ(content_type_charset("text/html;Charset=\"gb18030\" ; q=1"), "gb18030");
  EXPECT_EQ(content_type_charset("text/html; format=flowed"), "");
  EXPECT_EQ(content_type_charset("text/html"), "");
}

TEST(TextEncoding, ConversionReplacesWhatItCannotRead) {
  // A lone surrogate and an odd last byte in UTF-16, a lead byte without its trail in GB18030.
  EXPECT_EQ(*convert_to_utf8(std::string("a\0\x00\xD8" "b\0x", 7), {"UTF-16LE"}), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(*convert_to_utf8("\xBA\xBA\x81", {"GB18030"}), "汉\xEF\xBF\xBD");
  EXPECT_EQ(*convert_to_utf8("\x95\x32\x82\x36", {"GB18030"}), "𠀀");
  // Every byte ill-formed: the output outgrows its first guess.
  EXPECT_EQ(convert_to_utf8(std::string(1000, '\xFF'), {"GB18030"}).value().size(), 3000u);
}

TEST(TextEncoding, MostlyUndecodableIsMoreThanAQuarterOfTheCharacters) {
  const std::string bad = "\xFF";
  EXPECT_FALSE(mostly_undecodable("abc" + bad));        // one in four
  EXPECT_TRUE(mostly_undecodable("ab" + bad + bad));    // two in four
  EXPECT_TRUE(mostly_undecodable(std::string("a\0b\0", 4) + "c"));
  EXPECT_FALSE(mostly_undecodable("\t\n\r\f\v ab" + bad));
  EXPECT_FALSE(mostly_undecodable("汉字汉字\xEF\xBF\xBD"));  // a U+FFFD among five
  EXPECT_TRUE(mostly_undecodable("汉\xEF\xBF\xBD\x01"));
  EXPECT_FALSE(mostly_undecodable(""));
}

}  // namespace
}  // namespace la
