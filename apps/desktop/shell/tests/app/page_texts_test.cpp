// Texts kept for the page under single-use addresses.
#include "app/page_texts.h"

#include <gtest/gtest.h>

#include <regex>

namespace mirevol {
namespace {

TEST(PageTextsTest, EachTextIsFetchedOnceAndOnlyUnderItsOwnAddress) {
  PageTexts texts;
  const std::string a = texts.keep("第一段");
  // 3 << 20 is 3 MiB, so a large text has to come back at its full length.
  const std::string b = texts.keep(std::string(3 << 20, 'x'));
  EXPECT_TRUE(std::regex_match(a, std::regex("/page-text/[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(texts.waiting(), 2u);
  const std::string made_up = "/page-text/" + std::string(32, '0');
  // "/page-text/" is 11 characters, so the third address carries a real token under another
  // prefix. These failed claims must not use up the text, which is fetched right after.
  for (const std::string& wrong : {made_up, a.substr(0, a.size() - 1), "/import-file/" + a.substr(11), a + "0"}) {
    EXPECT_EQ(texts.claim(wrong), nullptr) << wrong;
  }
  const auto got = texts.claim(a);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, "第一段");
  EXPECT_EQ(texts.claim(a), nullptr) << "a second fetch gets nothing";
  EXPECT_EQ(texts.claim(b)->size(), size_t(3) << 20);
  EXPECT_EQ(texts.waiting(), 0u);
}

}  // namespace
}  // namespace mirevol
