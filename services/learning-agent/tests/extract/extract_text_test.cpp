// Line ends, marks and front matter at the edges of the text road, where one pass over the
// text must give what the replacements applied one after the other give.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "base/util.h"
#include "extract/mod.h"
#include "support/package_fixture.h"

namespace la {
namespace {

// The title "n" in the table is the file name without its ending, used where neither front matter
// nor a heading gives one.
TEST(NormalizeSourceTextEdges, LineEndsMarksAndClosingLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string title, body;
  };
  // A lone carriage return is a line end, and a mark keeps it apart from a following line feed, so
  // both count. Each ill-formed sequence becomes one three-byte U+FFFD: \xff and \xfe give two,
  // the cut pair \xE4\xB8 gives one. Some literals are split because a letter such as b right
  // after a hex escape would be read as another digit of it.
  const std::vector<Case> cases = {
      {"carriage return before a line end", "a\r\r\nb", "n", "a\n\nb"},
      {"a mark between carriage return and line feed", "a\r\xEF\xBB\xBF\nb", "n", "a\n\nb"},
      {"marks anywhere", "\xEF\xBB\xBF\xEF\xBB\xBF# 标\xEF\xBB\xBF题\n正文", "标题", "# 标题\n正文"},
      {"front matter closing on the last line", "---\ntitle: 只有标题\n---", "只有标题", ""},
      {"front matter with CRLF", "---\r\ntitle: T\r\n---\r\n\r\n正文\r\n", "T", "正文"},
      {"the first title pair wins", "---\ntitle: 一\ntitle: 二\n---\nb", "一", "b"},
      {"a heading after blank lines", "\n\n   # 迟到的标题  \nx", "迟到的标题", "# 迟到的标题  \nx"},
      {"mended where line ends left room", "a\r\n\r\n\xff" "b\xE4\xB8" "c", "n", "a\n\n\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {"mended with no room left", "\xff\xfe" "ab\xC3" "c\r\n", "n", "\xEF\xBF\xBD\xEF\xBF\xBD" "ab\xEF\xBF\xBD" "c"},
  };
  for (const Case& c : cases) {
    NormalizedText n = normalize_source_text(c.text, "n.md", "");
    EXPECT_EQ(n.title, c.title) << c.name;
    EXPECT_EQ(n.text, c.body) << c.name;
    // A warning is expected exactly when no body is left, as when front matter is all there is.
    EXPECT_EQ(n.warnings.empty(), !c.body.empty()) << c.name;
  }
}

// Normalising mends ill-formed UTF-8 in its own pass; it must give what mending the text
// first and normalising then gives, marks and line ends beside broken sequences included.
TEST(NormalizeSourceTextEdges, MendingWhileNormalisingIsMendingFirst) {
  // Many pieces are fragments that can complete each other: "\xEF" followed by "\xBB\xBF" makes a
  // whole mark, which must then vanish and not be mended. Order and neighbours matter, so the
  // pieces are joined at random.
  const std::vector<std::string> pieces = {"\r", "\n", "\r\n", "\xEF\xBB\xBF", "\xEF\xBB", "\xEF", "\xBB\xBF", "\xff",
                                           "\xC2\xA0", "\xE4\xB8", "\xF0\x9F\x98\x80", "\x80", "# ", "---\n", "title: t", "a", "字"};
  // A fixed seed gives the same 5000 texts on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Zero to eight pieces, so the empty text is tried too.
    for (std::size_t n = rng() % 9; n > 0; --n) text += pieces[rng() % pieces.size()];
    const NormalizedText once = normalize_source_text(text, "n.md", "");
    const NormalizedText mended = normalize_source_text(utf8_lossy(text), "n.md", "");
    // The input is printed with its bytes escaped, as it is often not valid UTF-8.
    EXPECT_EQ(once.text, mended.text) << testing::PrintToString(text);
    EXPECT_EQ(once.title, mended.title) << testing::PrintToString(text);
    EXPECT_TRUE(utf8_valid(once.text)) << testing::PrintToString(text);
  }
}

// The effective characters are counted in the normalising pass itself, front matter taken
// out afterwards; the count must be that of the text handed over.
TEST(NormalizeSourceTextEdges, CountsTheCharactersOfTheTextHandedOver) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t chars;
  };
  // ASCII letters, digits and ideographs count; spaces, punctuation and U+FFFD do not. Of the six
  // characters at the range edges, U+3400, U+4DBF, U+4E00 and U+9FFF count, their neighbours
  // U+33FF and U+A000 do not, which gives 4. Front matter that is never closed stays in the text:
  // "title", "ab" and "xy" give 9.
  const std::vector<Case> cases = {
      {"a mark only", "\xEF\xBB\xBF", 0},
      {"white space only", " \t\r\n\xE3\x80\x80\xC2\xA0\r", 0},
      {"line ends split around a mark", "ab\r\xEF\xBB\xBF\ncd\r", 4},
      {"a cut character at the end", "字1\xE4\xB8", 2},
      {"a lone lead before a character", "\xE4字", 1},
      {"a cut four-byte character at the end", "x\xF0\x9F\x98", 1},
      {"the edges of the ideograph ranges", "\xE3\x8F\xBF\xE3\x90\x80\xE4\xB6\xBF\xE4\xB8\x80\xE9\xBF\xBF\xEA\x80\x80", 4},
      {"ASCII edges", "/09:@AZ[`az{", 6},
      {"front matter counted out", "---\ntitle: abc\n---\n正文12", 4},
      {"front matter with CRLF and a mark", "\xEF\xBB\xBF---\r\ntitle: t\r\n---\r\n\r\nz9\r\n", 2},
      {"front matter and nothing after it", "---\ntitle: 只有标题\n---", 0},
      {"front matter never closed stays text", "---\ntitle: ab\nxy", 9},
      {"a long ASCII line ending in a carriage return", std::string(1000, 'k') + "\r", 1000},
  };
  for (const Case& c : cases) {
    const NormalizedText n = normalize_source_text(c.text, "n.md", "");
    EXPECT_EQ(n.chars, c.chars) << c.name;
    // The number worked out by hand pins the rule; this one pins the agreement with a separate
    // count over the finished text.
    EXPECT_EQ(n.chars, effective_chars(n.text)) << c.name;
  }
  test::ScratchDir dir("extract-count");
  // Only 标, 题 and 7 count: the front matter is gone, and the bad last byte becomes a mark that is
  // no effective character.
  test::spit(dir.path() / "c.md", "---\ntitle: x\n---\n# 标题 7\r\n\xff");
  auto d = extract_file(dir.path() / "c.md", "");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->chars, std::optional<std::uint64_t>(3));
  EXPECT_EQ(source_chars(*d), 3u);
  EXPECT_EQ(source_from_text("  a\xEF\xBB\xBF" "b  ").chars, std::optional<std::uint64_t>(2));
}

TEST(NormalizeSourceTextEdges, CountAgreesWithCountingTheTextAfterwards) {
  // Here the fragments can also make or break a counted character: "\xE4\xB8" followed by "\x80"
  // is the ideograph U+4E00, followed by "a" it is one replacement.
  const std::vector<std::string> pieces = {"\r", "\n", "\r\n", "\xEF\xBB\xBF", "\xEF\xBB", "\xE4\xB8", "\xE4\xB8\xAD", "\xff",
                                           "\xE3\x80\x80", "\xF0\x9F\x98\x80", "\x80", "---\n", "title: t9", " ", "a", "字"};
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (std::size_t n = rng() % 10; n > 0; --n) text += pieces[rng() % pieces.size()];
    const NormalizedText n = normalize_source_text(text, "n.md", "");
    // No expected number is known for a random text, so the check is against effective_chars on
    // the result.
    EXPECT_EQ(n.chars, effective_chars(n.text)) << testing::PrintToString(text);
  }
}

TEST(NormalizeSourceTextEdges, FilesKeepTheirByteCountAndMendInvalidBytes) {
  test::ScratchDir dir("extract-text");
  test::spit(dir.path() / "bad.md", "# 标题\n坏\xff字节\r\n");
  auto d = extract_file(dir.path() / "bad.md", "");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->text, "# 标题\n坏\xEF\xBF\xBD字节");
  // 9 bytes for the heading line, 3 for 坏, 1 for \xff, 6 for 字节 and 2 for the line end make 21.
  // The text handed over differs: the bad byte has grown to three and the last line end is gone.
  EXPECT_EQ(d->bytes, 21u) << "the file as read, before the mend";
  EXPECT_EQ(d->kind, "markdown");
  EXPECT_EQ(d->method, "utf8");
}

}  // namespace
}  // namespace la
