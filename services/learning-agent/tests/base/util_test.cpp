/*
 * Pins down the text, path and time helpers, mostly through tables of inputs and expected results,
 * so one row states one rule and a failure message names the input that broke it. Tables suit the
 * rules with many edge cases. Two tests check against a second computation instead: trimming
 * against a plain forward scan over random text, and date conversion against a calendar advanced
 * by hand. The tests share no state and need no order. Lengths are counted in characters, not
 * bytes, wherever non-ASCII text is cut.
 */
#include "base/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace la {
namespace {
namespace fs = std::filesystem;

// ---- UTF-8 ------------------------------------------------------------------------------

TEST(UtilUtf8, TakeAndJoin) {
  // Three characters here are seven bytes, since each ideograph takes three, so a cut by bytes
  // would give only one ideograph.
  EXPECT_EQ(take_chars("中文abc", 3), "中文a");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("ab", 0), "");
  EXPECT_EQ(join_strings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join_strings({"only"}, ", "), "only");
  EXPECT_EQ(join_strings({}, ", "), "");
}

TEST(UtilUtf8, TrimRemovesEveryWhiteSpaceCharacterAndNothingElse) {
  std::string spaces;
  for (char32_t cp : std::u32string(U"\t\n\v\f\r \x85\xA0\x1680\x2000\x2001\x2002\x2003\x2004"
                                    U"\x2005\x2006\x2007\x2008\x2009\x200A\x2028\x2029\x202F"
                                    U"\x205F\x3000")) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << uint32_t(cp);
    spaces += utf8_encode(cp);
  }
  // The white space between the letters must survive, because only the two ends are stripped.
  EXPECT_EQ(trim(spaces + "a \u3000b" + spaces), "a \u3000b");
  EXPECT_EQ(trim(spaces), "");
  // Not White_Space although some libraries treat them as spaces.
  for (char32_t cp : {U'\x1C', U'\x1F', U'\x200B', U'\xFEFF', U'\x180E'}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << uint32_t(cp);
    const std::string s = utf8_encode(cp);
    EXPECT_EQ(trim(s), s);
  }
}

// trim finds the end of the text backwards; a forward decoding of the whole text is the
// reference, on texts made of white space, ill-formed pieces and the bytes around them.
TEST(UtilUtf8, TrimAgreesWithAForwardScan) {
  // Moves `end` past each character that is not white space, so after the loop it sits behind the
  // last one. Ill-formed bytes decode to U+FFFD, which is not white space, and therefore count as
  // text to keep. The result is a view into the argument, which must outlive it.
  const auto forward = [](std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool started = false;
    for (std::size_t i = 0; i < text.size();) {
      const Utf8Char c = utf8_decode_at(text, i);
      if (!is_white_space(c.cp)) {
        if (!started) begin = i;
        started = true;
        end = i + c.length;
      }
      i += c.length;
    }
    return started ? text.substr(begin, end - begin) : std::string_view();
  };
  // Truncated sequences and lone continuation bytes are listed so that neighbours can combine:
  // "\xC2" followed by "\xA0" becomes a no-break space and is trimmed, while "\xA0" after "a" is
  // ill-formed and stays. A backward search must tell these apart from the bytes before.
  const std::vector<std::string> pieces = {" ", "\t", "\n", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\x80",
                                           "\xE2\x80\xAF", "\xE1\x9A\x80", "\xC2", "\xE2", "\xE2\x80", "\xE3\x80",
                                           "\x80", "\xA0", "\x85", "\xF0\x9F\x98\x80", "\xF0\x9F", "\xED\xA0\x80", "a", "字"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(31);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Joins zero to six pieces, so empty text is covered too.
    for (std::size_t n = rng() % 7; n > 0; --n) text += pieces[rng() % pieces.size()];
    EXPECT_EQ(trim(text), forward(text)) << testing::PrintToString(text);
  }
}

TEST(UtilUtf8, StartsWithNoCase) {
  struct Case {
    std::string_view text, prefix;
    bool starts;
  };
  // In the last row the second bytes, 0x89 and 0xA9, differ by 0x20, just as ASCII upper and lower
  // case do. Folding that bit without first checking for a letter would wrongly match them.
  const std::vector<Case> cases = {
      {"HTTP://x", "http:", true},  {"Data:a", "data:", true}, {"<TiTlE>", "<title", true},
      {"xttp:", "http:", false},    {"htt", "http:", false},   {"", "", true},
      {"\xC3\x89t", "\xC3\xA9t", false},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(starts_with_nocase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
}

// ---- Paths ------------------------------------------------------------------------------

TEST(UtilPaths, NameStemAndExtension) {
  struct Case {
    std::string path, extension, stem, name;
  };
  // The extension keeps its dot and is lower-cased, while stem and name keep their case. A leading
  // dot starts no extension, and dots in a directory name do not count. A trailing slash or "." is
  // skipped to reach the last real name, but ".." yields nothing.
  const std::vector<Case> cases{
      {"Notes.PDF", ".pdf", "Notes", "Notes.PDF"},
      {"archive.tar.gz", ".gz", "archive.tar", "archive.tar.gz"},
      {"a.", ".", "a", "a."},
      {".bashrc", "", ".bashrc", ".bashrc"},
      {"README", "", "README", "README"},
      {"x/Y.MD", ".md", "Y", "Y.MD"},
      {"dir.d/plain", "", "plain", "plain"},
      {"a/b/", "", "b", "b"},
      {"a/b/.", "", "b", "b"},
      {"", "", "", ""},
      {"/", "", "", ""},
      {".", "", "", ""},
      {"a/..", "", "", ""},
      {"\xFF.TXT", ".txt", "\uFFFD", "\uFFFD.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dot_extension(c.path), c.extension);
    EXPECT_EQ(file_stem_string(c.path), c.stem);
    EXPECT_EQ(file_name_string(c.path), c.name);
  }
}

TEST(UtilPaths, JoinRelPathAppendsNonEmptyPieces) {
  struct Case {
    std::string base, rel, joined;
  };
  // A leading slash in `rel` must not discard the base, as the `/` operator of `fs::path` would:
  // "/out" and "/a" give "/out/a". Dot segments are kept as they are, so ".." is not resolved
  // here.
  const std::vector<Case> cases{
      {"/out", "a//b/", "/out/a/b"},
      {"/out", "/a", "/out/a"},
      {"/out", "", "/out"},
      {"/out", "///", "/out"},
      {"out", "./../x", "out/./../x"},
      {"", "a/b", "a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_rel_path(c.base, c.rel), fs::path(c.joined)) << c.base << " + " << c.rel;
}

TEST(UtilPaths, IsHttpUrl) {
  EXPECT_TRUE(is_http_url("http://x"));
  // White space around the address is ignored, the ideographic space included, but other text
  // before the scheme is not.
  EXPECT_TRUE(is_http_url(" \u3000https://example.org/a \n"));
  EXPECT_TRUE(is_http_url("HTTP://x"));
  EXPECT_TRUE(is_http_url("hTtPs://x"));
  EXPECT_FALSE(is_http_url("ftp://x"));
  EXPECT_FALSE(is_http_url("http:/x"));
  EXPECT_FALSE(is_http_url("see http://x"));
}

// ---- Text -------------------------------------------------------------------------------

TEST(UtilText, EffectiveChars) {
  struct Case {
    std::string text;
    size_t n;
  };
  // The first row counts five letters, two ideographs and three digits; punctuation and spaces add
  // nothing.
  const std::vector<Case> cases{
      {"Hello, 世界 123!", 10},
      {"", 0},
      {"かなカナ한글", 0},                  // kana and Hangul do not count
      {"\u3400\u4DBF\u4E00\u9FFF", 4},      // ends of both ideograph ranges
      {"\u33FF\u4DC0\uA000", 0},            // just outside them
      {"\uFF11\uFF21", 0},                  // full-width digit and letter
      {"é\xFFz", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_chars(c.text), c.n) << c.text;
}

TEST(UtilText, StopWordsAreExact) {
  // The match is case-sensitive, so a caller has to lower-case a word before asking, as the
  // keyword test below expects.
  for (const char* w : {"我们", "使用", "the", "what", "your"}) EXPECT_TRUE(is_stop_word(w)) << w;
  for (const char* w : {"The", "them", "我", "我们的", ""}) EXPECT_FALSE(is_stop_word(w)) << w;
}

TEST(UtilText, TopKeywords) {
  using Pairs = std::vector<std::pair<std::string, size_t>>;
  struct Case {
    std::string text;
    size_t n;
    Pairs expected;
  };
  // Results run from the highest count down, with ties in string order, which is why "alpha"
  // precedes "beta" when both occur twice. Dashes are stripped from the ends of a token but kept
  // inside. Latin words need four letters, so "abc" is dropped. Runs of ideographs are split into
  // pieces of at most six, and a piece of one is dropped: nine ideographs give a six and a three.
  const std::vector<Case> cases{
      {"Graph graph GRAPH node-based nodes the", 10, {{"graph", 3}, {"node-based", 1}, {"nodes", 1}}},
      {"--graph-- graph -x- ----", 10, {{"graph", 2}}},
      {"abc abcd", 10, {{"abcd", 1}}},
      {"With WITH with from", 10, {}},  // stop words, compared after lower-casing
      {"beta beta alpha alpha gamma", 2, {{"alpha", 2}, {"beta", 2}}},
      {"beta beta alpha", 0, {}},
      {"graph图graph", 10, {{"graph", 2}}},  // a lone ideograph is dropped, and ends tokens
      {"\uFF27\uFF32\uFF21\uFF30\uFF28", 10, {}},  // full-width letters are not a-z
      {"\u212Aelvin kelvin", 10, {{"kelvin", 2}}},  // KELVIN SIGN lower-cases to "k"
      {"\u0130ndex index", 10, {{"index", 1}, {"ndex", 1}}},  // U+0130 gives "i" + U+0307
      {"数据结构与算法", 10, {{"数据结构与算", 1}}},  // seven ideographs: the 7th is dropped
      {"数据结构与算法分析", 10, {{"数据结构与算", 1}, {"法分析", 1}}},
      {"我们，可以。我们", 10, {}},
      {"图论，图论；图论。graph", 10, {{"图论", 3}, {"graph", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(top_keywords(c.text, c.n), c.expected) << c.text;
}

TEST(UtilText, Slugify) {
  struct Case {
    std::string text, prefix, slug;
  };
  // Each run of other characters becomes one dash, and dashes at the ends go before the cut to 56
  // characters. With 55 letters and " rest", the dash is the 56th character and so stays at the
  // end. A result shorter than two characters gives way to the prefix and a hash, so "a" falls
  // back while "a1" stands.
  const std::vector<Case> cases{
      {"Hello, World!", "x", "hello-world"},
      {"--A--B--", "x", "a-b"},
      {"Café au lait 2", "x", "caf-au-lait-2"},
      {"a1", "x", "a1"},
      {"数据结构", "study", "study-83fb598b"},  // first digits of SHA-1 of the input
      {"a", "study", "study-86f7e437"},
      {"", "pkg", "pkg-da39a3ee"},
      {std::string(60, 'Q'), "x", std::string(56, 'q')},
      {std::string(55, 'q') + " rest", "x", std::string(55, 'q') + "-"},  // the cut keeps a dash
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text, c.prefix), c.slug) << c.text;
}

TEST(UtilText, SafeFileName) {
  struct Case {
    std::string text, name;
  };
  // Forbidden and control characters each become a dash, without merging, before runs of white
  // space shrink to one space; that is why a tab gives "-" and not " ". In the last row the two
  // spaces shrink to one, leaving 81 characters, and the cut to 80 drops only the "y".
  const std::vector<Case> cases{
      {"a/b:c", "a-b-c"},
      {"a\tb", "a-b"},
      {"a\nb\x01", "a-b-"},
      {"\"*/:<>?\\|", "---------"},
      {"a   b", "a b"},
      {"a\u3000\u00A0 b", "a b"},
      {"   ", "source"},
      {"", "source"},
      {"  数据：结构  ", "数据：结构"},  // full-width colon is not the ASCII one
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "  y", std::string(79, 'x') + " "},  // cut after the trim
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.text), c.name) << c.text;
}

TEST(UtilText, TruncateChars) {
  struct Case {
    std::string text;
    size_t n;
    std::string out;
  };
  // The text is trimmed before it is measured, and the ellipsis counts towards the limit: six
  // letters with a limit of 4 keep three. Non-empty text with a limit of 0 still yields the
  // ellipsis.
  const std::vector<Case> cases{
      {"  abcdef  ", 4, "abc…"},
      {"  abcdef  ", 6, "abcdef"},
      {"abc", 0, "…"},
      {"", 0, ""},
      {"abc", 1, "…"},
      {"\u3000数据结构与算法\u3000", 5, "数据结构…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.out) << c.text << " " << c.n;
}

TEST(UtilText, CleanSnippet) {
  struct Case {
    std::string text;
    size_t n;
    std::string out;
  };
  // Closing punctuation is removed after the cut, not before. "abc;" with a limit of 3 is four
  // characters long, so it becomes "ab…"; stripping the semicolon first would have let "abc"
  // through whole.
  const std::vector<Case> cases{
      {"第一句。\n第二句；", 100, "第一句。 第二句"},
      {"  a \t\n\u3000 b  ", 100, "a b"},
      {"x;；。", 100, "x"},
      {"第一句。第二句。", 4, "第一句…"},  // the ellipsis stays
      {"abc;", 3, "ab…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_snippet(c.text, c.n), c.out) << c.text;
}

// ---- Time -------------------------------------------------------------------------------

TEST(UtilTime, FixedInstants) {
  struct Case {
    int64_t seconds;
    std::string iso;
  };
  // Times before 1970 need division that rounds down: -1 is second 86399 of day -1, whereas
  // truncation would put it on day 0. Year 0 exists and follows year -1.
  const std::vector<Case> cases{
      {0, "1970-01-01T00:00:00Z"},
      {1741338301, "2025-03-07T09:05:01Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // leap day of a 400-year
      {951868800, "2000-03-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107499200, "2100-02-28T12:00:00Z"},  // 2100 is not a leap year
      {4107542400, "2100-03-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},
      {-30610224001, "0999-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167305600, "-0001-12-31T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso_from_unix(c.seconds), c.iso) << c.seconds;
    // Cuts at the "T" because the date's width varies: a negative year or one past 9999 makes it
    // eleven characters, not ten.
    EXPECT_EQ(date_from_unix(c.seconds), c.iso.substr(0, c.iso.find('T'))) << c.seconds;
  }
}

// Walks day by day through 1896..2404 and checks each date follows the previous one under
// the Gregorian leap rule.
TEST(UtilTime, ConsecutiveDaysFollowTheCalendar) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  int y = 1896, m = 1, d = 1;
  // The 74 years to 1970 hold 74 * 365 = 27010 days plus 18 leap days, 1900 not being one.
  const int64_t first_day = -27028;  // 1896-01-01
  for (int64_t day = first_day; y < 2405; ++day) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", y, m, d);
    // Midday makes rounding errors show: for a negative day, truncating the half day towards zero
    // would land on the next date. The assertion stops at the first mismatch, since one slip would
    // shift the days after it too.
    ASSERT_EQ(date_from_unix(day * 86400 + 43200), expected) << "day " << day;
    // Built anew each day because February's length depends on the current year.
    const int lengths[] = {31, leap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++d > lengths[m - 1]) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

TEST(UtilTime, NowShapes) {
  const std::string before = today_date();
  const std::string now = now_iso();
  const std::string after = today_date();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << now;
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(before.size(), 10u);
  // Midnight may pass between the calls, so the timestamp may match the date read on either side
  // of it.
  EXPECT_TRUE(now.starts_with(before) || now.starts_with(after)) << before << " " << now;
  // Comparing as strings works because the fields run from year to second at fixed width.
  EXPECT_GE(now, "2024");  // the real clock, not the epoch
}

}  // namespace
}  // namespace la
