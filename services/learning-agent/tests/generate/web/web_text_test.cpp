// The crawl's judgement of a page: keyword weights and relevance, near-copies by shingles,
// and the links it would follow.
#include "generate/web/web_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace la {
namespace {

// Appends whole copies, so a multi-byte character is never cut, and n is the character count when
// s holds one character.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WebText, TopicKeywordsWeighCjkGramsAndAsciiWords) {
  using Map = std::map<std::string, std::uint32_t>;
  // A gram weighs its length minus one: three pairs of 1, two triples of 2 and the full four of 3,
  // which add up to 10.
  EXPECT_EQ(topic_keywords("操作系统"),
            (Map{{"操作", 1}, {"作系", 1}, {"系统", 1}, {"操作系", 2}, {"作系统", 2}, {"操作系统", 3}}));
  // Runs end at other characters; ASCII words split at everything but letters, digits and "-".
  EXPECT_EQ(topic_keywords("TCP/IP 与 Linux-Kernel 网络"),
            (Map{{"linux-kernel", 3}, {"tcp", 3}, {"网络", 1}}));
  // A gram met twice keeps its larger weight; six characters are the longest gram.
  const Map seven = topic_keywords("一二三四五六七");
  EXPECT_EQ(seven.count("一二三四五六七"), 0u);
  // Length minus one would give 5 here; the weight stops growing at 4, so five and six characters
  // weigh the same.
  EXPECT_EQ(seven.at("一二三四五六"), 4u);
  EXPECT_EQ(seven.at("一二三四五"), 4u);
  // ASCII words this short are dropped, which leaves a topic with no keywords at all.
  EXPECT_EQ(topic_keywords("ab 12 x"), Map{});
  // Full Unicode lower-casing, not only ASCII.
  EXPECT_EQ(lower_text("ÄRZTE Σ İ"), "ärzte σ i\u0307");
}

TEST(WebText, RelevanceOnATableOfPages) {
  const auto os = topic_keywords("操作系统");  // total weight 10
  // Both words weigh 3, so a page with one of them scores 3 / 6.
  const auto ascii = topic_keywords("kernel scheduling");
  // The score is the matched weight over the total. 作系统 matches two pairs and one triple, 1 + 1 +
  // 2 = 4 out of 10. A page with only 操作 and 系统 would reach 2 out of 10, but pairs alone are set
  // to 0, since they turn up in unrelated text. Cases point at the maps above instead of copying
  // them.
  struct Case {
    const char* label;
    const std::map<std::string, std::uint32_t>* keywords;
    std::string title, text;
    double expected;
  } cases[] = {
      {"every keyword", &os, "", "操作系统的进程调度", 1.0},
      {"the title counts", &os, "操作系统导论", "别的内容", 1.0},
      {"two-character keywords only score 0", &os, "", "操作步骤与系统设置", 0.0},
      {"one three-character gram lifts the pairs", &os, "", "作系统", 4.0 / 10},
      {"ASCII words in any case", &ascii, "", "The KERNEL and its Scheduling", 1.0},
      {"half the ASCII words", &ascii, "", "kernel only", 0.5},
      {"nothing in common", &ascii, "", "蛋糕的做法", 0.0},
      {"only the first 6000 characters are read", &os, "", repeat("字", 6000) + "操作系统", 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(page_relevance(*c.keywords, c.title, c.text), c.expected) << c.label;
  // With nothing to match there is no total to divide by, and the page gets the full score instead
  // of being judged irrelevant.
  EXPECT_DOUBLE_EQ(page_relevance(topic_keywords("ab"), "", "无关"), 1.0) << "no keyword at all";
}

TEST(WebText, ShinglesAndSimilarityOnCjkAndAscii) {
  struct Case {
    const char* label;
    std::string a, b;
    double expected;
  } cases[] = {
      {"same text", "进程是资源分配的基本单位", "进程是资源分配的基本单位", 1.0},
      {"punctuation, blanks and case do not count", "Hello, World! 2024", "hello world2024", 1.0},
      {"full case mapping: ẞ lowers to ß", "ẞtraße", "ßtraße", 1.0},
      {"short texts are one member each", "abc", "abc", 1.0},
      {"short texts that differ", "abc", "abd", 0.0},
      {"a window of five", "abcdef", "abcdeg", 1.0 / 3},  // {abcde, bcdef} vs {abcde, bcdeg}
      {"nothing alphanumeric on both sides", "，。！", "  ", 1.0},
      {"one side empty", "", "abcdef", 0.0},
      {"letters of other scripts count, lower-cased", "ΑΒΓΔΕΖ", "αβγδεζ", 1.0},
      {"other scripts' letters differ from each other", "αβγδεζ", "αβγδεη", 1.0 / 3},
  };
  // Similarity is shared windows over distinct windows: abcdef and abcdeg share one of three, so 1
  // / 3. Two empty sets count as equal, while one empty set against a filled one gives 0.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(jaccard(page_shingles(c.a), page_shingles(c.b)), c.expected) << c.label;
  // Repeats collapse: a text of one repeated character has one window.
  EXPECT_EQ(page_shingles(repeat("字", 50)).size(), 1u);
  // Eight characters hold 8 - 5 + 1 = 4 windows of five.
  EXPECT_EQ(page_shingles("abcdefgh").size(), 4u);
  EXPECT_EQ(page_shingles("x1 y2 z3").size(), 2u) << "x1y2z3 has two windows";
  EXPECT_TRUE(page_shingles("- , ;").empty());
}

TEST(WebText, LinksFromMarkdown) {
  const SourceUrl page = parse_source_url("https://h.org/docs/a/page.html").value();
  // Relative addresses resolve against the folder /docs/a/, so ../up becomes /docs/up, and
  // //cdn.org takes the scheme of the page. Fragments and quoted titles are cut off. Pictures,
  // bare anchors, empty targets, schemes other than http(s) and a bracket separated by a blank
  // yield no link.
  const std::string text =
      "见 [第一章](one.html) 与 ![图](fig.png) 和 [上级](../up \"title\") 以及 [绝对](https://x.org/p#frag)\n"
      "[锚点](#top) [邮件](mailto:a@b) [脚本](javascript:alert(1)) [电话](tel:1) [空]() [坏](ftp://h/x)\n"
      "[不是链接] (space.html) [尖括号](<angle.html>) [ 留白 ](//cdn.org/x)";
  std::vector<std::string> got;
  for (const WebLink& l : page_links(text, page)) got.push_back(l.anchor + " -> " + l.url);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "第一章 -> https://h.org/docs/a/one.html",
                     "上级 -> https://h.org/docs/up",
                     "绝对 -> https://x.org/p",
                     "尖括号 -> https://h.org/docs/a/angle.html",
                     "留白 -> https://cdn.org/x",
                 }));

  std::string many;
  // Each address is different, so only the cap can shorten the list. The links kept are the first
  // on the page, p0 to p79.
  for (int i = 0; i < 100; ++i) many += "[l](p" + std::to_string(i) + ") ";
  const auto capped = page_links(many, page);
  ASSERT_EQ(capped.size(), kMaxPageLinks);
  EXPECT_EQ(capped.back().url, "https://h.org/docs/a/p79");
}

TEST(WebText, LinkScoreCountsTopicPairsAndWords) {
  // Unlike topic_keywords, this takes only pairs from Chinese text and splits words at the hyphen.
  // Order and repeats are kept, which the score relies on.
  EXPECT_EQ(link_keywords("操作系统 Linux-kernel"),
            (std::vector<std::string>{"操作", "作系", "系统", "linux", "kernel"}));
  EXPECT_EQ(link_keywords("系统系统"), (std::vector<std::string>{"系统", "统系", "系统"}));
  const auto keywords = link_keywords("操作系统 Linux");
  // Three pairs are found in the anchor and linux in the address, 3 + 1 = 4.
  EXPECT_EQ(link_score(keywords, {"https://h/linux/intro", "操作系统入门"}), 4u);
  EXPECT_EQ(link_score(keywords, {"https://h/LINUX", "其他"}), 1u) << "the address is lower-cased too";
  EXPECT_EQ(link_score(keywords, {"https://h/cake", "蛋糕"}), 0u);
  EXPECT_EQ(link_score(link_keywords("系统系统"), {"https://h/", "系统"}), 2u) << "an entry listed twice counts twice";
}

}  // namespace
}  // namespace la
