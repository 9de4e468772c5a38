// The PDF road: clean-up rules, the density warning, the child's framing, and real files made
// by the fixture writer read through poppler in the guarded child.
#include "extract/pdf.h"

#include <gtest/gtest.h>

#include "support/package_fixture.h"
#include "support/pdf_writer.h"

namespace la {
namespace {

// Both texts are compared whole, so a change of wording in the extractor has to be made here too.
constexpr std::string_view kDensityWarning = "PDF 文本密度过低，可能是扫描件；请将页面导出为图片后作为输入源以走 OCR";
constexpr std::string_view kReaderHint = "若 PDF 已加密，请先解除密码保护；扫描件请导出为图片后走 OCR";

TEST(CleanPdfText, NormalisesLinesAndBlanks) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // The compatibility forms come out as plain letters, digits and spaces. Blanks at a line's end
  // go, a run of them elsewhere shrinks to one space, and any number of blank lines shrinks to
  // one. A line's leading blanks therefore survive as a single space, except at the very start,
  // where the whole text is trimmed.
  const std::vector<Case> cases = {
      {"ligature to letters", "\xEF\xAC\x81nal", "final"},                                // U+FB01
      {"full-width letters and digits", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91", "ABC1"},
      {"ideographic space becomes a space", "光\xE3\x80\x80合", "光 合"},
      {"carriage returns", "a\r\nb\rc", "a\nb\nc"},
      {"form feed separates pages", "one\ftwo", "one\n\ntwo"},
      {"no-break space and runs of blanks", "a\xC2\xA0\xC2\xA0 b\t\t c", "a b c"},
      {"leading blanks become one space", "x\n \t y", "x\n y"},
      {"trailing blanks and blank runs", "a \t\n\n \n\nb  \n\n", "a\n\nb"},
      {"whole text trimmed", "\n\n  \n  text \n", "text"},
      {"Chinese kept", "第一章\n  光合作用", "第一章\n 光合作用"},
      {"a mark composes with its letter", "e\xCC\x81", "\xC3\xA9"},
      {"a mark without a letter stays", "\xCC\x81x", "\xCC\x81x"},
      {"other white space at a line end", "a\xE2\x80\xA8\nb\xC2\x85", "a\nb"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_pdf_text(c.in), c.out) << c.name;
    // The document's text relies on this: cleaned pages joined by a blank line need no second pass.
    const std::string joined = c.out + "\n\n" + c.out;
    // An empty result is left out because the joined text would be just two line feeds, which
    // trimming turns into nothing.
    if (!c.out.empty()) {
      EXPECT_EQ(clean_pdf_text(joined), joined) << c.name;
    }
  }
}

TEST(PdfDocumentText, CleansJoinsAndWarnsBelowTheDensity) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    bool warned;
  };
  // The rows fit a limit of 40 characters a page with a floor of 80: one page needs 80, three need
  // 120, ten need 400. The three-page case has 100 characters, enough for the floor, and warns
  // only because its two empty pages are counted. The punctuation case holds 83 characters, of
  // which 79 count.
  const std::vector<Case> cases = {
      {"one page of 79 characters", {std::string(79, 'a')}, true},
      {"one page of 80 characters", {std::string(80, 'a')}, false},
      {"blanks and punctuation do not count", {std::string(79, 'a') + " ，。!"}, true},
      {"ten pages of 300 characters", std::vector<std::string>(10, std::string(30, 'b')), true},
      {"ten pages of 400 characters", std::vector<std::string>(10, std::string(40, 'b')), false},
      {"empty pages still count", {std::string(100, 'c'), "", "  \n"}, true},  // threshold 120
      {"no pages at all", {}, true},
  };
  for (const Case& c : cases) {
    SourceDocument d = pdf_document_text(c.pages, "T", 7);
    EXPECT_EQ(d.warnings.size(), c.warned ? 1u : 0u) << c.name;
    // EXPECT_EQ does not stop the test, so the vector is checked again before its first element is
    // read.
    if (c.warned && !d.warnings.empty()) {
      EXPECT_EQ(d.warnings[0], kDensityWarning) << c.name;
    }
  }

  // The form feed inside the last page becomes a blank line, just like the gap between pages. The
  // blank before it is dropped as a line end, and the one after it stays as a leading space.
  SourceDocument d = pdf_document_text({" 第一页\r\n", "", "\n\n", "第二页 \f 尾"}, "讲义", 1234);
  EXPECT_EQ(d.text, "第一页\n\n第二页\n\n 尾") << "empty pages are dropped, the rest joined by a blank line";
  EXPECT_EQ(d.kind, "pdf");
  EXPECT_EQ(d.method, "poppler");
  EXPECT_EQ(d.title, "讲义");
  EXPECT_EQ(d.bytes, 1234u);
}

TEST(DecodePdfFrames, OnlyACompleteStreamCounts) {
  using O = PdfOutcome;
  const std::string page1 = encode_pdf_frame(PdfFrame::Page, "一");
  // 70000 bytes do not fit a 16-bit length, so a frame header that narrow would fail here.
  const std::string page2 = encode_pdf_frame(PdfFrame::Page, std::string(70000, 'x'));
  const std::string done = encode_pdf_frame(PdfFrame::Done, "");
  const std::string error = encode_pdf_frame(PdfFrame::ReaderError, "Incorrect password");
  struct Case {
    const char* name;
    std::string stream;
    O outcome;
    std::size_t pages;
  };
  // Pages count only if a Done frame ends the stream and nothing follows it; otherwise a child
  // that died midway would pass for a shorter document. The unknown-tag case swaps just the first
  // byte of a Done frame and adds a valid one, so the tag alone is at fault.
  const std::vector<Case> cases = {
      {"pages then done", page1 + page2 + done, O::Pages, 2},
      {"no pages then done", done, O::Pages, 0},
      {"an error", error, O::ReaderError, 0},
      {"nothing: the child died at once", "", O::Fault, 0},
      {"pages without an end", page1 + page2, O::Fault, 0},
      {"cut inside a page", page1 + page2.substr(0, 100), O::Fault, 0},
      {"cut inside a header", page1 + done.substr(0, 3), O::Fault, 0},
      {"something after the end", page1 + done + page1, O::Fault, 0},
      {"an unknown tag", page1 + "X" + done.substr(1) + done, O::Fault, 0},
  };
  for (const Case& c : cases) {
    PdfPages r = decode_pdf_frames(c.stream);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    // The number of pages is checked only for a good outcome; after a fault the test makes no
    // demand on what the list holds.
    if (c.outcome == O::Pages) {
      EXPECT_EQ(r.pages.size(), c.pages) << c.name;
    }
  }
  PdfPages ok = decode_pdf_frames(page1 + page2 + done);
  ASSERT_EQ(ok.pages.size(), 2u);
  EXPECT_EQ(ok.pages[0], "一");
  EXPECT_EQ(ok.pages[1], std::string(70000, 'x'));
  EXPECT_EQ(decode_pdf_frames(error).error, "Incorrect password");

  // The pipe hands the stream over in pieces of any size, a frame split anywhere.
  const std::string stream = page1 + page2 + done;
  // Pieces of one byte split every header and page, while 4096 puts several small frames in one
  // piece and spreads the large page over many. The outcome is read only after the last piece.
  for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{4096}}) {
    std::vector<std::string> pages;
    PdfFrameReader reader([&](std::string_view p) { pages.emplace_back(p); });
    // Each piece is a temporary string that dies with the statement, so the reader must keep its
    // own copy of an unfinished frame between calls.
    for (std::size_t at = 0; at < stream.size(); at += piece) ASSERT_TRUE(reader.feed(stream.substr(at, piece))) << piece;
    EXPECT_EQ(reader.outcome(), O::Pages) << piece;
    EXPECT_EQ(pages, ok.pages) << piece;
  }
}

// The outer list holds pages, the inner ones the lines of a page. The double blank and the
// full-width colon are there to be changed by the clean-up.
const std::vector<std::vector<std::string>> kLecture = {
    {"Photosynthesis turns light into chemical energy.", "光合作用  把光能转化为化学能。"},
    {"第二页：叶绿体是进行光合作用的场所。"},
    {"Page three: water and light."},
};
// This is the text after clean-up: one blank in the second line and an ASCII colon on page two,
// while the ideographic full stop stays. Lines are joined by one line feed, pages by two.
constexpr std::string_view kLectureText =
    "Photosynthesis turns light into chemical energy.\n光合作用 把光能转化为化学能。\n\n"
    "第二页:叶绿体是进行光合作用的场所。\n\nPage three: water and light.";

TEST(PdfRoad, ReadsPagesOfMadeFiles) {
  test::ScratchDir dir("pdf-road");
  struct Case {
    const char* name;
    test::PdfSpec spec;
    std::string text;
  };
  // The argument of broken counts from zero, so 2 is the third page. Its loss is no error: the
  // pages that could be read are still returned. An empty page leaves no extra gap in the text.
  const std::vector<Case> cases = {
      {"plain streams", test::PdfSpec(kLecture), std::string(kLectureText)},
      {"flate streams", test::PdfSpec(kLecture).flated(), std::string(kLectureText)},
      {"encrypted, empty user password", test::PdfSpec(kLecture).flated().encrypted(), std::string(kLectureText)},
      {"third page damaged: pages 1 and 2 only",
       test::PdfSpec(kLecture).broken(2),
       "Photosynthesis turns light into chemical energy.\n光合作用 把光能转化为化学能。\n\n第二页:叶绿体是进行光合作用的场所。"},
      {"empty page in the middle", test::PdfSpec({{"Before."}, {}, {"After."}}), "Before.\n\nAfter."},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / "in.pdf";
    test::spit(path, test::make_pdf(c.spec));
    // With an empty title the document is named after the file without its extension, hence "in"
    // below. Each case overwrites the same path.
    auto d = extract_file(path, "");
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message;
    EXPECT_EQ(d->text, c.text) << c.name;
    EXPECT_EQ(d->kind, "pdf") << c.name;
    EXPECT_EQ(d->method, "poppler") << c.name;
    EXPECT_EQ(d->title, "in") << c.name;
  }
  test::spit(dir.path() / "in.pdf", test::make_pdf(test::PdfSpec(kLecture)));
  // A title passed by the caller wins over the file name.
  EXPECT_EQ(extract_file(dir.path() / "in.pdf", "生物讲义")->title, "生物讲义");
}

// The number of pages the reader gave sets the threshold, empty pages included.
TEST(PdfRoad, DensityOfRealFiles) {
  test::ScratchDir dir("pdf-density");
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> pages;
    bool warned;
  };
  // The last case is the telling one: 2 x 80 = 160 characters would satisfy two pages, but ten
  // pages ask for 400, so it warns only if the eight empty pages reach the count.
  const std::vector<Case> cases = {
      {"one page of 79", {{std::string(79, 'a')}}, true},
      {"one page of 80", {{std::string(40, 'a'), std::string(40, 'b')}}, false},
      {"ten pages of 30", std::vector<std::vector<std::string>>(10, {std::string(30, 'c')}), true},
      {"two pages of 80 and eight empty", [] {
         std::vector<std::vector<std::string>> p(10);
         p[0] = {std::string(80, 'd')};
         p[1] = {std::string(80, 'e')};
         return p;
       }(), true},
  };
  for (const Case& c : cases) {
    test::spit(dir.path() / "d.pdf", test::make_pdf(test::PdfSpec(c.pages)));
    auto d = extract_file(dir.path() / "d.pdf", "");
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message;
    // Comparing the whole list means that an additional warning fails the case as well as a
    // missing one.
    EXPECT_EQ(d->warnings, c.warned ? std::vector<std::string>{std::string(kDensityWarning)} : std::vector<std::string>{})
        << c.name;
  }
}

TEST(PdfRoad, UnreadableFilesFailWithTheReaderText) {
  test::ScratchDir dir("pdf-bad");
  const std::string good = test::make_pdf(test::PdfSpec(kLecture).flated());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A file with an empty user password opens in the test above; with a real one it must fail. In
  // the last case startxref 9 does point at the table, right after the nine bytes of the first
  // line, but the table lists only the free object 0 while the root is object 9.
  const std::vector<Case> cases = {
      {"a real user password", test::make_pdf(test::PdfSpec(kLecture).encrypted("secret"))},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"only the header", good.substr(0, 40)},
      {"header then words", "%PDF-1.4\nnothing of a document here\n"},
      {"cross-reference table pointing nowhere", "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Root 9 0 R >>\nstartxref\n9\n%%EOF\n"},
  };
  for (const Case& c : cases) {
    test::spit(dir.path() / "bad.pdf", c.bytes);
    auto r = extract_file(dir.path() / "bad.pdf", "");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, "LA003") << c.name;
    // Only the prefix is fixed, since the rest is the reader's own wording. The next check rules
    // out the internal-error text, so a failure that lost the reader's reason on its way from the
    // child does not pass.
    EXPECT_TRUE(r.error().message.starts_with("PDF 解析失败：")) << c.name << ": " << r.error().message;
    EXPECT_NE(r.error().message, "PDF 解析失败：解析器内部错误") << c.name << ": the reader said why";
    // The hint is the same for each cause, so it names both remedies, for locked files and for
    // scans.
    EXPECT_EQ(r.error().hint, kReaderHint) << c.name;
  }
}

}  // namespace
}  // namespace la
