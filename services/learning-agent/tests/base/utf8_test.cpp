#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace la {
namespace {

TEST(Utf8, DecodeAtReadsOneCharacterOrOneMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t cp;
    std::size_t length;
    bool well_formed;
  };
  const std::vector<Case> cases{
      {"ASCII", "A~", U'A', 1, true},
      {"NUL", std::string(1, '\0'), U'\0', 1, true},
      {"smallest two-byte", "\xC2\x80", 0x80, 2, true},
      {"largest two-byte", "\xDF\xBF", 0x7FF, 2, true},
      {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"a real U+FFFD", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"followed by more text", "\xE4\xB8\xADx", 0x4E2D, 3, true},
      {"lone continuation byte", "\x80\x80", 0xFFFD, 1, false},
      {"overlong two-byte lead C0", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong two-byte lead C1", "\xC1\xBF", 0xFFFD, 1, false},
      {"overlong three-byte", "\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"encoded high surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"encoded low surrogate", "\xED\xBF\xBF", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"lead past F4", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"FF", "\xFF", 0xFFFD, 1, false},
      {"truncated two-byte", "\xC3", 0xFFFD, 1, false},
      {"truncated three-byte", "\xE4\xB8", 0xFFFD, 2, false},
      {"truncated four-byte", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"continuation missing", "\xE4\xB8" "A", 0xFFFD, 2, false},
      {"continuation out of range", "\xF0\x9F\xC0\x80", 0xFFFD, 2, false},
  };
  for (const Case& c : cases) {
    const Utf8Char got = utf8_decode_at(c.bytes, 0);
    EXPECT_EQ(std::uint32_t(got.cp), std::uint32_t(c.cp)) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.well_formed, c.well_formed) << c.name;
  }
  // A position inside the text reads from there and never past the end.
  const std::string text = "ab\xE4\xB8\xAD\xE4";
  EXPECT_EQ(std::uint32_t(utf8_decode_at(text, 2).cp), 0x4E2Du);
  EXPECT_EQ(utf8_decode_at(text, 5).length, 1u);
  EXPECT_FALSE(utf8_decode_at(text, 5).well_formed);
}

TEST(Utf8, DecodeReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::u32string chars;
    bool valid;
  };
  const std::vector<Case> cases{
      {"", U"", true},
      {"a\xC3\xA9", U"a\u00E9", true},
      {"\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"\xEF\xBF\xBD", U"\uFFFD", true},  // a real U+FFFD is valid text
      {"\xC3", U"\uFFFD", false},         // truncated two-byte sequence
      {"\xE2\x82", U"\uFFFD", false},     // truncated three-byte sequence: one replacement
      {"\xF0\x90\x80X", U"\uFFFDX", false},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},  // encoded surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},            // overlong "/"
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\xFF", U"\uFFFD", false},
      {"a\xE2\x82\xAC" "b\x80", U"a\u20ACb\uFFFD", false},
      {"\xE4\xB8X", U"\uFFFDX", false},               // three-byte lead, bad last byte
      {"\xE4X\xAD", U"\uFFFDX\uFFFD", false},         // three-byte lead, bad middle byte
      {"\xEF\xBC\xC0", U"\uFFFD\uFFFD", false},       // a lead where the last byte belongs
      {"\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD", false},  // overlong three-byte form
      {"\xE0\xA0\x80", U"\u0800", true},
      {"\xED\x9F\xBF", U"\uD7FF", true},               // just below the surrogates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_decode(c.bytes), c.chars);
    EXPECT_EQ(utf8_valid(c.bytes), c.valid);
    // After and before runs of ASCII of every length around the eight-byte steps.
    for (std::size_t pad = 0; pad <= 17; ++pad)
      EXPECT_EQ(utf8_valid(std::string(pad, 'x') + c.bytes + std::string(pad % 5, 'y')), c.valid) << "pad " << pad;
    // After and before runs of three-byte characters, read without the ASCII test.
    for (std::size_t run = 1; run <= 4; ++run) {
      std::string cjk;
      for (std::size_t k = 0; k < run; ++k) cjk += "\xE4\xB8\xAD\xEF\xBC\x8C";  // 中，
      EXPECT_EQ(utf8_valid(cjk + c.bytes), c.valid) << "run " << run;
      EXPECT_EQ(utf8_valid(cjk + c.bytes + cjk), c.valid) << "run " << run;
      EXPECT_EQ(utf8_valid(cjk.substr(0, 3 * run) + c.bytes + "z"), c.valid) << "run " << run;
    }
    EXPECT_EQ(utf8_count(c.bytes), c.chars.size());
    EXPECT_EQ(utf8_lossy(c.bytes), chars_to_string(c.chars));
  }
}

TEST(Utf8, ReadsNoByteBeyondTheView) {
  // The bytes just past each cut complete the character, so a check that looked beyond the
  // view's end would take the cut character for a whole one.
  const std::string whole = "ab\xE4\xB8\xAD" "\xF0\x9F\x98\x80";  // "ab中😀"
  for (std::size_t cut : {3, 4, 6, 7, 8}) {
    const std::string_view view = std::string_view(whole).substr(0, cut);
    SCOPED_TRACE(cut);
    EXPECT_FALSE(utf8_valid(view));
    EXPECT_EQ(utf8_decode(view).back(), U'\uFFFD');
  }
  EXPECT_TRUE(utf8_valid(std::string_view(whole).substr(0, 5)));
}

TEST(Utf8, EncodeRoundTripsScalarsAndReplacesTheRest) {
  for (char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\U00010000',
                      U'\U0010FFFF'}) {
    const std::string text = utf8_encode(cp);
    EXPECT_TRUE(utf8_valid(text)) << uint32_t(cp);
    EXPECT_EQ(utf8_decode(text), std::u32string(1, cp)) << uint32_t(cp);
  }
  EXPECT_EQ(utf8_encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_encode(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(chars_to_string(U"中a\xDFFF"), "中a\uFFFD");
}

}  // namespace
}  // namespace la
