/*
 * Checks how text with light Markdown becomes HTML and how picture references are resolved.
 * rich_text_html splits text into paragraphs and lists, inline_html handles marks, tags, links and
 * pictures within a line, and resolve_figure turns one reference into SVG markup, a picture
 * address or nothing. The functions share an ImageContext, which holds the base folder and the
 * pictures read so far, so a test that needs a fresh read makes a new one. Tests with files use
 * the PictureTree fixture, and test::rich_html_fault checks the markup apart from the expected
 * text.
 */
#include "library/richtext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/html_check.h"
#include "support/scratch.h"

namespace la {
namespace {

namespace fs = std::filesystem;

struct HtmlCase {
  const char* name;
  std::string input;
  std::string html;
};

// A package-shaped folder: <tmp>/pkg/content is the base folder, pictures live in
// <tmp>/pkg/resources/images, and <tmp>/outside.png is a picture the library must not read.
class PictureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_ = tmp_ / "pkg";
    images_ = pkg_ / "resources" / "images";
    fs::create_directories(pkg_ / "content");
    fs::create_directories(images_);
    test::spit(images_ / "dot.png", kPng);
    test::spit(images_ / "my pic.png", kPng);
    // The "%" here is not followed by hex digits, so the name tests that such a sequence is left
    // as it stands when an address is decoded.
    test::spit(images_ / "p%zz.png", kPng);
    test::spit(pkg_ / "content" / "local.gif", "GIF89a");
    test::spit(images_ / "clean.svg", kCleanSvg);
    test::spit(images_ / "evil.svg", "<svg><script>alert(1)</script></svg>");
    test::spit(images_ / "notes.txt", "secret");
    test::spit(tmp_ / "outside.png", kPng);
    // The same content as clean.svg, so a refusal can only come from where the file lies.
    test::spit(tmp_ / "outside.svg", kCleanSvg);
    // The links sit inside the package but lead out of it, so looking at the path alone would
    // accept them.
    fs::create_symlink(tmp_ / "outside.png", images_ / "out.png");
    fs::create_symlink(tmp_ / "outside.svg", images_ / "out.svg");
    // This one stays inside the package: the name says picture, the target is a text file.
    fs::create_symlink(images_ / "notes.txt", images_ / "fake.png");
  }
  ImageContext context() const { return ImageContext(pkg_ / "content"); }

  // The length 10 is needed because the bytes contain a NUL, at which a string built from the bare
  // literal would end.
  static inline const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\x01", 10);
  static inline const std::string kCleanSvg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"2\" height=\"2\"/></svg>";
  test::ScratchDir scratch_{"richtext"};
  // Members are initialised in the order they are declared, so scratch_ must stand before tmp_,
  // which asks it for its path.
  fs::path tmp_ = scratch_.path(), pkg_, images_;
};

// Source and alt text are inserted as they are, so callers pass them already escaped.
std::string img(const std::string& src, const std::string& alt) {
  return "<img src=\"" + src + "\" alt=\"" + alt + "\" loading=\"lazy\">";
}

TEST(RichTextBlocks, ParagraphsAndLists) {
  // Lines of a block are trimmed and joined with one blank, and a blank line ends the block, even
  // a list. A marker counts when white space follows it, which may be the ideographic blank;
  // "-word" and "1.no" stay text. The written numbers are dropped, since the ol element counts for
  // itself.
  const std::vector<HtmlCase> cases = {
      {"blank lines only", " \n \t\n  ", ""},
      {"one line", "一行文字", "<p>一行文字</p>"},
      {"lines join with one blank", "第一行\n  第二行  ", "<p>第一行 第二行</p>"},
      {"CRLF breaks", "a\r\nb\r\n\r\nc", "<p>a b</p><p>c</p>"},
      {"blank line starts a paragraph", "a\n\nb", "<p>a</p><p>b</p>"},
      {"markdown blocks are plain text", "# 标题\n> 引用\n| a | b |\n```",
       "<p># 标题 &gt; 引用 | a | b | ```</p>"},
      {"dash glued to a word", "-word", "<p>-word</p>"},
      {"unordered markers", "- a\n* b\n+ c", "<ul><li>a</li><li>b</li><li>c</li></ul>"},
      {"ordered items renumber", "3) 三\n12.  十二", "<ol><li>三</li><li>十二</li></ol>"},
      {"digits without blank", "1.no\n2)no", "<p>1.no 2)no</p>"},
      {"continuation joins the item", "- a\n续行", "<ul><li>a 续行</li></ul>"},
      {"kind change closes the list", "- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"},
      {"item closes the paragraph", "p\n- a\n\nq", "<p>p</p><ul><li>a</li></ul><p>q</p>"},
      {"blank line closes the list", "- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
      {"ideographic space counts as white space", "-\u3000项", "<ul><li>项</li></ul>"},
  };
  // These texts contain no pictures, so it does not matter which folder the context gets.
  ImageContext ctx(fs::temp_directory_path());
  for (const auto& c : cases) EXPECT_EQ(rich_text_html(c.input, ctx), c.html) << c.name;
}

TEST(RichTextInline, TagsEscapingAndMarks) {
  // Code is taken out first, so asterisks within it are not formatted. Strong text may not contain
  // an asterisk: in "**a*b**" the strong rule finds nothing, then the emphasis rule matches "*b*"
  // and the other asterisks remain. Tags are judged one by one, so an opening tag with attributes
  // turns into text while its closing tag stays.
  const std::vector<HtmlCase> cases = {
      {"allowed tags keep their spelling", "<b>粗</b><I>斜</I><u>u</u>H<sub>2</sub>O x<SUP>2</SUP> a<br/>b<br >",
       "<b>粗</b><I>斜</I><u>u</u>H<sub>2</sub>O x<SUP>2</SUP> a<br/>b<br >"},
      {"attributes make a tag text", "<b class=\"x\">t</b>", "&lt;b class=\"x\"&gt;t</b>"},
      {"other tags are text", "<script>alert(1)</script><bb>", "&lt;script&gt;alert(1)&lt;/script&gt;&lt;bb&gt;"},
      {"unclosed tag", "a <b", "a &lt;b"},
      {"ampersands always escaped", "&amp; & < >", "&amp;amp; &amp; &lt; &gt;"},
      {"code is escaped, not formatted", "`**x** 1<2` **y**", "<code>**x** 1&lt;2</code> <strong>y</strong>"},
      {"empty backticks stay", "`` x", "`` x"},
      {"lone backtick stays", "a ` b", "a ` b"},
      {"strong in both spellings", "**粗体** 与 __也粗__", "<strong>粗体</strong> 与 <strong>也粗</strong>"},
      {"single asterisk breaks strong", "**a*b**", "**a<em>b</em>*"},
      {"emphasis", "说*重点*了", "说<em>重点</em>了"},
      {"lone asterisk stays", "*孤星", "*孤星"},
      {"link becomes text and address", "[文档](https://x.org/a?b=1&c=2)", "文档（https://x.org/a?b=1&amp;c=2）"},
      {"link with a blank stays", "[文档](a b)", "[文档](a b)"},
      {"picture title dropped, alt escaped", "![a\"<](http://x/y.png \"标题\")", img("http://x/y.png", "a&quot;&lt;")},
      {"picture without closing bracket keeps !", "![图(x.png)", "![图(x.png)"},
      {"picture with unterminated title keeps !", "![图](x.png \"t)", "![图](x.png \"t)"},
      {"address may not be empty", "![图]( )", "![图]( )"},
  };
  ImageContext ctx(fs::temp_directory_path());
  for (const auto& c : cases) EXPECT_EQ(inline_html(c.input, ctx), c.html) << c.name;
}

// Texts that spell the converter's own placeholders (NUL, digits, NUL) or lean on its passes
// to build markup. Whatever they hold, the HTML keeps to the converter's tags and attributes.
TEST(RichTextInline, TextCannotBuildMarkup) {
  // Built by count, because a literal "\0" would give an empty string.
  const std::string nul(1, '\0');
  const std::string token = nul + "0" + nul;
  // A token must come out as the text it was, not be swapped for the first picture's tag. In the
  // first row that would put the quotes of one img inside the alt of another and break it open.
  // The last rows separate blanks by the HTML standard: tab and form feed may stand within a tag,
  // whereas vertical tab, ideographic blank and no-break space may not, so those tags become text.
  const std::vector<HtmlCase> cases = {
      {"token in a second alt", "线性表![a](x/onerror=alert`1`//) ![" + token + "](y)",
       "线性表" + img("x/onerror=alert`1`//", "a") + " " + img("y", token)},
      {"token in a second address", "![a](b\"onerror=x) ![c](" + token + ")",
       img("b&quot;onerror=x", "a") + " " + img(token, "c")},
      {"token in plain text", token + "![a](b)" + token, token + img("b", "a") + token},
      {"token inside code", "![a](b) `" + token + "`", img("b", "a") + " <code>" + token + "</code>"},
      {"token in a link address", "![a](b) [t](" + token + ")", img("b", "a") + " t（" + token + "）"},
      {"runs of tokens", "![a](b)" + token + "0" + token + nul + "00" + nul,
       img("b", "a") + token + "0" + token + nul + "00" + nul},
      {"lone NUL in an alt", "![" + nul + "](b)", img("b", nul)},
      {"picture in an alt", "![![a](b)](c)", img("b", "![a") + "](c)"},
      {"tag and quote in an alt", "![<b>\"](c)", img("c", "&lt;b&gt;&quot;")},
      {"picture inside a link", "[![a](b)](c)", img("b", "a") + "（c）"},
      {"tags with blanks a browser reads in a tag", "<b \t\f>x</B\t/>", "<b \t\f>x</B\t/>"},
      {"tags with other white space", "<b\v>x</b\u3000><br\u00a0/>",
       "&lt;b\v&gt;x&lt;/b\u3000&gt;&lt;br\u00a0/&gt;"},
  };
  ImageContext ctx(fs::temp_directory_path());
  for (const auto& c : cases) {
    const std::string inline_out = inline_html(c.input, ctx);
    EXPECT_EQ(inline_out, c.html) << c.name;
    EXPECT_EQ(test::rich_html_fault(inline_out), "") << c.name << "\n" << inline_out;
    // Runs the same text once as a list item and once as a paragraph, so the block rules are
    // covered as well.
    const std::string blocks = rich_text_html("- " + c.input + "\n\n" + c.input, ctx);
    EXPECT_EQ(test::rich_html_fault(blocks), "") << c.name << "\n" << blocks;
  }
}

// The checker the rich-text tests and fuzz target rely on reads markup as a browser does.
TEST(RichTextInline, MarkupCheckerReadsLikeABrowser) {
  // An empty fault means the markup is accepted. Positions are byte offsets from 0: in the second
  // row the alt value begins after 18 bytes, and the "<" found there is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>a &amp; b</p>" + img("x", "y&quot;") + "<B>c</B><br/><br >", ""},
      {"<img src=\"y\" alt=\"<img src=\"x/onerror=alert`1`//\" alt=\"a\" loading=\"lazy\">\" loading=\"lazy\">",
       "bare '<' or '>' in an attribute value at byte 18"},
      {"<img src=\"y\" alt=\"\"x/onerror=alert(1)>", "attribute without a blank before it at byte 19"},
      {"<img src=\"y\"/onerror=\"x\">", "attribute onerror on <img>"},
      {"<img src=y>", "attribute src without a double-quoted value at byte 5"},
      {"<img src='y'>", "attribute src without a double-quoted value at byte 5"},
      {"<img src=\"a\" src=\"b\">", "repeated attribute src at byte 13"},
      {"<b\x0b>", "tag <b\x0b>"},
      {"<script>", "tag <script>"},
      {"</b class=\"x\">", "end tag with attributes at byte 0"},
      {"<!-- x -->", "markup declaration at byte 0"},
      {"a < b", "bare '<' at byte 2"},
      {"a > b", "bare '>' at byte 2"},
      {"&copy;", "bare '&' at byte 0"},
      {"<b", "unterminated tag at byte 0"},
  };
  for (const auto& [html, fault] : cases) EXPECT_EQ(test::rich_html_fault(html), fault) << html;
}

TEST(RichTextInline, EscapeHelpers) {
  // Quotes have no meaning between tags and stay, whereas in an attribute a double quote would end
  // the value and is escaped below.
  EXPECT_EQ(escape_text("a&<>\"'"), "a&amp;&lt;&gt;\"'");
  EXPECT_EQ(escape_attr("a&\"<"), "a&amp;&quot;&lt;");
}

TEST(RichTextInline, Base64MatchesTheStandardVectors) {
  // The first rows cover the three padding lengths. The bytes FB FF split into the values 62, 63
  // and 60, which exercises "+" and "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST_F(PictureTree, PicturesInsideTheLibraryAreInlined) {
  const std::string png = "data:image/png;base64," + base64_encode(kPng);
  // A query is dropped, "." steps are resolved and %20 is decoded before the file is looked up.
  // References reach both the package's resources folder and files in the base folder itself. A
  // missing file, a web address or a data URL keeps its address as written, and the scheme is
  // recognised in capitals too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"resources/images/dot.png", png},
      {"resources/images/dot.png?v=2", png},
      {"./resources/images/./dot.png", png},
      {"local.gif", "data:image/gif;base64," + base64_encode("GIF89a")},
      {"resources/images/my%20pic.png", png},
      {"resources/images/p%zz.png", png},
      {"missing.png", "missing.png"},
      {"HTTPS://x/y.png", "HTTPS://x/y.png"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
  };
  for (const auto& [address, src] : cases) {
    // A new context for each address, so that no row is answered from a picture read by an earlier
    // one.
    ImageContext ctx = context();
    EXPECT_EQ(inline_html("![图](" + address + ")", ctx), img(src, "图")) << address;
  }
}

TEST_F(PictureTree, ReferencesLeadingOutOrToOtherTypesStayPlain) {
  // Such an address still appears in the img tag as written, but no file content is put in its
  // place. The list covers parent steps, plain and percent-encoded, an absolute path, links, a
  // wrong type, an encoded NUL and a folder.
  const std::vector<std::string> cases = {
      "../../outside.png",
      (tmp_ / "outside.png").string(),
      "%2e%2e/%2e%2e/outside.png",
      "resources/images/out.png",    // link to a picture outside the package
      "resources/images/notes.txt",  // not a picture type
      "resources/images/fake.png",   // picture name, link to a text file
      "resources/images/dot.png%00.txt",
      "resources/images",            // a folder
  };
  for (const auto& address : cases) {
    ImageContext ctx = context();
    EXPECT_EQ(inline_html("![x](" + address + ")", ctx), img(address, "x")) << address;
    // Nothing may be remembered either, as a stored entry could serve later references.
    EXPECT_TRUE(ctx.pictures.empty()) << address;
    EXPECT_EQ(resolve_figure(address, ctx).kind, FigureResult::Kind::none) << address;
  }
  ImageContext ctx = context();
  EXPECT_EQ(resolve_figure("resources/images/out.svg", ctx).kind, FigureResult::Kind::none);
}

TEST_F(PictureTree, EachFileIsReadOncePerContext) {
  const std::string png = "data:image/png;base64," + base64_encode(kPng);
  ImageContext ctx = context();
  EXPECT_EQ(inline_html("![a](resources/images/dot.png)", ctx), img(png, "a"));
  test::spit(images_ / "dot.png", "changed");  // a second read would show the new bytes
  // The query differs but the file is the same, so both references share one entry.
  EXPECT_EQ(inline_html("![b](resources/images/dot.png?x)", ctx), img(png, "b"));
  EXPECT_EQ(ctx.pictures.size(), 1u);

  const FigureResult svg = resolve_figure("resources/images/clean.svg", ctx);
  test::spit(images_ / "clean.svg", "<svg><circle/></svg>");
  const FigureResult again = resolve_figure("resources/images/clean.svg", ctx);
  EXPECT_EQ(again.kind, FigureResult::Kind::svg);
  // The file was rewritten between the two calls, so equal text shows that SVG figures are
  // remembered as well.
  EXPECT_EQ(again.text, svg.text);
  EXPECT_EQ(svg.text, kCleanSvg);
  // A fresh context reads the disk again.
  ImageContext fresh = context();
  EXPECT_EQ(resolve_figure("resources/images/clean.svg", fresh).text, "<svg><circle/></svg>");
}

TEST_F(PictureTree, Figures) {
  using K = FigureResult::Kind;
  struct Case {
    std::string ref;
    K kind;
    std::string text;
  };
  const std::string clean_b64 = base64_encode(kCleanSvg);
  // Web addresses give no figure, and SVG with a script or an event attribute is refused, whether
  // from a file or from a data URL. The base64 reader skips white space, takes "-" and "_" for "+"
  // and "/", and stops at the padding: "PHN2", "Zz4_" and "Pg==" decode to "<sv", "g>?" and ">". A
  // data URL without a media type, or with a further parameter, is refused.
  const std::vector<Case> cases = {
      {"  ", K::none, ""},
      {"https://x.org/f.svg", K::none, ""},
      {"HTTP://x.org/f.png", K::none, ""},
      {"resources/images/clean.svg", K::svg, kCleanSvg},
      {" resources/images/clean.svg?v=1 ", K::svg, kCleanSvg},
      {"resources/images/evil.svg", K::none, ""},
      {"resources/images/dot.png", K::picture, "data:image/png;base64," + base64_encode(kPng)},
      {"resources/images/missing.svg", K::none, ""},
      {"data:image/png;base64,AAAA", K::picture, "data:image/png;base64,AAAA"},
      {"data:image/svg+xml;base64," + clean_b64, K::svg, kCleanSvg},
      {"data:IMAGE/SVG+XML;base64,PHN2 Zz4_\nPg==", K::svg, "<svg>?>"},
      {"data:image/svg+xml;base64,PHN2Zz4-Pg==trailing", K::svg, "<svg>>>"},
      {"data:image/svg+xml;base64," + base64_encode("<svg onload=\"x()\"/>"), K::none, ""},
      {"data:;base64,AAAA", K::none, ""},
      {"data:image/png;x=1;base64,AAAA", K::none, ""},
  };
  for (const auto& c : cases) {
    ImageContext ctx = context();
    const FigureResult r = resolve_figure(c.ref, ctx);
    EXPECT_EQ(r.kind, c.kind) << c.ref;
    EXPECT_EQ(r.text, c.text) << c.ref;
  }
}

}  // namespace
}  // namespace la
