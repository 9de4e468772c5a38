// The clean-up of image references that name no image of the package, checked against the
// package verification's own reading of references.
#include <gtest/gtest.h>

#include <random>

#include "library/image_links.h"
#include "package/verify.h"

namespace la {
namespace {

// Images are registered by their full path in the package, though a text may also use the short
// form that starts with "images/".
const std::set<std::string> kRegistered = {"resources/images/q-01-01-01.svg"};

// Leaves the reading of references to collect_resource_refs, so the clean-up is judged by the
// verification's rules and not by its own.
std::set<std::string> unregistered_refs(std::string_view text) {
  std::set<std::string> refs, out;
  collect_resource_refs(refs, text);
  for (const std::string& r : refs)
    if (!kRegistered.count(r)) out.insert(r);
  return out;
}

TEST(ImageLinks, DeadReferencesBecomeTheirAltText) {
  // A dead image leaves its alt text, or nothing if that is empty, while links and web or data
  // images stay. A text that is nothing but a dead path is trimmed and put in corner quotes.
  // Nested images are resolved from the inside: the inner one becomes 内, which makes the outer alt
  // text 外内.
  const struct {
    const char* text;
    const char* cleaned;
  } cases[] = {
      {"见 ![图](resources/images/nope.png) 与 ![](images/x.svg)。", "见 图 与 。"},
      {"![图](images/q-01-01-01.svg) 留下", "![图](images/q-01-01-01.svg) 留下"},
      {"![图](resources/images/q-01-01-01.svg)", "![图](resources/images/q-01-01-01.svg)"},
      {"网图 ![w](https://example.org/a.png) 与 ![d](data:image/png;base64,AA) 不是包内文件",
       "网图 ![w](https://example.org/a.png) 与 ![d](data:image/png;base64,AA) 不是包内文件"},
      {"![外![内](images/in.svg)](images/out.svg)", "外内"},
      {"!![[x](images/a.png)] ![y](images/b.png)", "![x] y"},
      {"[链接](resources/images/nope.png) 不是图片", "[链接](resources/images/nope.png) 不是图片"},
      {"  resources/images/nope.png ", "「resources/images/nope.png」"},
      {"images/q-01-01-01.svg", "images/q-01-01-01.svg"},
      {"没有引用的文字", "没有引用的文字"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = drop_unregistered_image_refs(c.text, kRegistered);
    EXPECT_EQ(cleaned, c.cleaned) << c.text;
    EXPECT_EQ(unregistered_refs(cleaned), std::set<std::string>{}) << c.text;
    EXPECT_EQ(drop_unregistered_image_refs(cleaned, kRegistered), cleaned) << "a second clean-up changes nothing";
  }

  // The raw string needs the delimiter j because the JSON itself contains a parenthesis followed
  // by a quote.
  JsonValue doc = json_parse(R"j({"a":["![x](images/nope.png)",{"b":"resources/nope"}],"n":1,"f":"images/q-01-01-01.svg"})j").value();
  drop_unregistered_image_refs(doc, kRegistered);
  // The clean-up reaches strings inside arrays and nested objects and leaves the number alone.
  // Here f comes before n, unlike in the input, because json_to_string sorts keys by default.
  EXPECT_EQ(json_to_string(doc), R"({"a":["x",{"b":"「resources/nope」"}],"f":"images/q-01-01-01.svg","n":1})");
}

// Random texts built of the marks a reference is made of: whatever nests or overlaps, the
// verification finds no unregistered reference in what comes out.
TEST(ImageLinks, NoUnregisteredReferenceSurvivesAnyText) {
  const char* pieces[] = {"![", "]", "(", ")", "!", "[", "images/", "resources/", "images/q-01-01-01.svg", "nope.png",
                          " ", "图", "https://e/x.png"};
  // The fixed seed makes a failing text come up again in the next run. Plain remainders are used
  // because the output of mt19937 is set by the standard, while that of the distributions is not.
  std::mt19937 rng(41);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Joins 0 to 15 pieces, so the empty text is tried as well.
    for (std::size_t n = rng() % 16; n > 0; --n) text += pieces[rng() % std::size(pieces)];
    const std::string cleaned = drop_unregistered_image_refs(text, kRegistered);
    EXPECT_EQ(unregistered_refs(cleaned), std::set<std::string>{}) << text << " → " << cleaned;
  }
}

}  // namespace
}  // namespace la
