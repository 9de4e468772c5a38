// A printed paper's fonts: the system's fonts cut down to the paper's characters. The
// result is read back with HarfBuzz: the characters it maps are the text's (those the font has),
// and it is a small fraction of the font it came from.
#include "print_font.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <set>
#include <string>
#include <vector>

namespace mirevol {
namespace {

std::set<hb_codepoint_t> mapped(const std::string& font) {
  hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned int>(font.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_set_t* set = hb_set_create();
  hb_face_collect_unicodes(face, set);
  std::set<hb_codepoint_t> out;
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(set, &c);) out.insert(c);
  hb_set_destroy(set);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

TEST(PrintFont, HoldsTheTextsCharactersAndNoOthers) {
  struct Case {
    std::string text;
    std::set<hb_codepoint_t> chars;
  };
  const std::vector<Case> cases = {
      {"期中模拟卷 · 甲", {0x671F, 0x4E2D, 0x6A21, 0x62DF, 0x5377, 0x20, 0xB7, 0x7532}},
      // Each character once, however often the text has it; Latin letters and digits too.
      {"答案：A 答案：B 10.", {0x7B54, 0x6848, 0xFF1A, 0x41, 0x20, 0x42, 0x31, 0x30, 0x2E}},
      // Latin text alone: the serif font's face, as the paper's Latin text is set in it.
      {"A. 10", {0x41, 0x2E, 0x20, 0x31, 0x30}},
      // A character no font has (private use) is left to the page's fallback fonts.
      {"题\xEE\x80\x80", {0x9898}},
  };
  for (const auto& c : cases) {
    const auto font = print_font_for(c.text);
    ASSERT_TRUE(font) << c.text << ": " << font.error();
    EXPECT_EQ(mapped(*font), c.chars) << c.text;
    // A whole Chinese font is megabytes.
    EXPECT_LT(font->size(), 64u * 1024) << c.text;
  }
}

TEST(PrintFont, FailsWhenNoCharacterCanBeKept) {
  for (const std::string text : {"", "\xEE\x80\x80"}) {
    const auto font = print_font_for(text);
    ASSERT_FALSE(font) << '"' << text << '"';
    EXPECT_EQ(font.error(), "打印用的字体不含这份文档的文字");
  }
}

}  // namespace
}  // namespace mirevol
