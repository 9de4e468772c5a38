// Pages to text: the Markdown rendering, the plain fallback, titles, references, and markup
// that a hand-written scanner must survive.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "extract/html_text.h"

namespace la {
namespace {

// Space for all n copies is reserved once, as some callers ask for a hundred thousand.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Placed beside a short piece of markup, it makes the page long enough for the block rendering to
// be kept. That shows rules which the plain fallback would hide: `<p>x</p>` alone gives "x", but
// next to this paragraph the one-character block is dropped.
const std::string kLong = "这是一段足够长的正文，用来让渲染结果超过四十个字符，从而不再回退到纯文本的写法，所以短段落就此消失。";

TEST(HtmlToDocumentText, PagesGiveTheirTitleAndText) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
    // Equal to the fallback title passed in below, so a case that names no title also asserts that
    // none was found in its page.
    std::string title = "默认";
  };
  // h1 and h2 both give "##", h3 and h4 their own level. An outer block takes in the blocks inside
  // it, so a p in a li makes one item. References are decoded once: "&amp;lt;" ends as "&lt;". A
  // script is closed by its own name only, in any case and with space before the ">". The og:title
  // is found only with property before content, and a title element goes before it.
  const std::vector<Case> cases = {
      {"paragraphs", "<p>第一段</p><p>第二段</p>", "第一段\n\n第二段"},
      {"headings and list items", "<h1>概述</h1><h3>细节</h3><ul><li>要点</li></ul>", "## 概述\n\n### 细节\n\n- 要点"},
      {"h2 and h4 kinds, blockquote, pre and td", "<h2>二级</h2><h4>四级</h4><blockquote>引文</blockquote><pre>代码</pre><table><tr><td>单元</td></tr></table><p>" + kLong + "</p>",
       "## 二级\n\n### 四级\n\n引文\n\n代码\n\n单元\n\n" + kLong},
      {"header cells are cells", "<table><tr><th>进程状态</th><th>含义</th></tr><tr><td>就绪</td><td>等待 CPU</td></tr></table><p>" + kLong + "</p>",
       "进程状态\n\n含义\n\n就绪\n\n等待 CPU\n\n" + kLong},
      {"one-character paragraph alone falls back", "<p>x</p>", "x"},
      {"one-character paragraph beside a long one", "<p>x</p><p>" + kLong + "</p>", kLong},
      {"whitespace and br inside a block", "<p>  一\t行<br>二\n行  </p>" + std::string("<p>") + kLong + "</p>", "一 行 二 行\n\n" + kLong},
      {"nested blocks stay one block", "<li><p>甲</p>乙</li><li>丙丁</li><p>" + kLong + "</p>", "- 甲乙\n\n- 丙丁\n\n" + kLong},
      {"nested navs", "<nav><nav></nav>x</nav><p>正文段落</p>", "正文段落"},
      {"script, style and their markup", "<script>var a = \"<p>no</p>\";</script><style>p{color:red}</style><p>yes</p>", "yes"},
      {"self-closing script", "<script/><p>ab</p>", "ab"},
      {"a < in a script's code", "<p>前文</p><script>if (a < b) {}</script><p>后文段落</p>", "前文\n\n后文段落"},
      {"a < in a style's code", "<style>a<b{}</style><p>后文段落</p>", "后文段落"},
      {"a script closed in capitals, with space", "<script>x<y</SCRIPT ><p>后文段落</p>", "后文段落"},
      {"a longer name closes no script", "<script>a</scripts>b<c</script><p>后文段落</p>", "后文段落"},
      {"every skipped element", "<noscript>1</noscript><iframe>2</iframe><svg>3</svg><canvas>4</canvas><form>5</form>"
                                "<footer>6</footer><aside>7</aside><header>8</header><p>留下</p>", "留下"},
      {"references in a block", "<p>&copy; &#20013; &#xD800; &nbsp;|&amp;lt; & x</p>", "&copy; 中 &#xD800; |&lt; & x"},
      {"divs fall back to plain lines", "<div>第一行</div>\n<div>第二行</div>", "第一行\n\n第二行"},
      {"quoted > in an attribute", "<p><a title=\"a>b\">链接</a></p>", "链接"},
      {"title element", "<title>A &amp; B</title>", "A & B", "A & B"},
      {"title ignores case and collapses space", "<TITLE>\n  标题\u3000一 </Title><p>正文</p>", "标题 一\n正文", "标题 一"},
      {"empty title", "<title> </title><p>正文</p>", "正文"},
      {"og:title", "<meta property=\"og:title\" content=\"T\"><p>正文内容</p>", "正文内容", "T"},
      {"og:title in the other order", "<meta content=\"T\" property=\"og:title\"><p>正文内容</p>", "正文内容"},
      {"title element wins over og:title", "<meta property=\"og:title\" content=\"T\"><title>页</title>", "页", "页"},
  };
  for (const Case& c : cases) {
    // 123 is no page's real length: it shows that the byte count is passed through as given and
    // not measured from the markup.
    const SourceDocument d = html_to_document_text(c.html, "默认", 123);
    EXPECT_EQ(d.text, c.text) << c.name;
    EXPECT_EQ(d.title, c.title) << c.name;
    EXPECT_EQ(d.kind, "html") << c.name;
    EXPECT_EQ(d.method, "scoring") << c.name;
    EXPECT_TRUE(d.warnings.empty()) << c.name;
    EXPECT_EQ(d.bytes, 123u) << c.name;
  }
}

TEST(HtmlToDocumentText, BrokenMarkup) {
  // Deep enough that handling each level by a nested call would be likely to exhaust the stack.
  const std::size_t deep = 100000;
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  // A comment is skipped like any tag, up to the first ">", so "<!-- a > b -->" leaves "b -->" as
  // text. A "<" whose end is never found stays as text, and scanning goes on behind it. Skipped
  // elements are counted by depth: with 100,000 navs opened and 99,999 closed, one is still open
  // and the paragraph after them is dropped.
  const std::vector<Case> cases = {
      {"unclosed paragraph", "<p>未闭合的段落", "未闭合的段落"},
      {"paragraph opened twice", "<p>一<p>二</p>", "一\n二"},
      {"< without an end is text", "<p>价格 < 100", "价格 < 100"},
      {"< swallowing up to the next >", "<p>a < b</p>", "a"},
      {"unterminated comment", "<p>前文</p><!-- 注释", "前文\n<!-- 注释"},
      {"> inside a comment ends it", "<!-- a > b --><p>正文</p>", "b -->\n正文"},
      {"unterminated script", "<p>正文</p><script>var x = 1; <p>隐藏</p>", "正文"},
      {"unclosed quote leaves its < as text", "<p>正文</p><a href=\"x>链接</a>", "正文\n<a href=\"x>链接"},
      {"later tags after an unclosed quote", "<p>正文</p><\"<b>粗</b>", "正文\n<\"粗"},
      {"the other quote inside a quote", "<p>前</p><x \"a'>\"<b>后</b>", "前\n后"},
      {"invalid bytes are mended", "<p>坏\xff字节</p>", "坏\xEF\xBF\xBD字节"},
      {"deeply nested divs", repeated("<div>", deep) + "深处" + repeated("</div>", deep), "深处"},
      {"deeply nested navs", repeated("<nav>", deep) + "x" + repeated("</nav>", deep) + "<p>之后</p>", "之后"},
      {"nav left open drops the rest", repeated("<nav>", deep) + repeated("</nav>", deep - 1) + "<p>之后</p>", ""},
  };
  for (const Case& c : cases) {
    const SourceDocument d = html_to_document_text(c.html, "默认", c.html.size());
    EXPECT_EQ(d.text, c.text) << c.name;
    // Holds even where the text comes out empty, as with the nav left open: "none" is kept for
    // pages that were blank to begin with.
    EXPECT_EQ(d.method, "scoring") << c.name;
  }
}

TEST(HtmlToDocumentText, BlankPageWarns) {
  // An ideographic space counts as white space here, so the second page is as blank as the empty
  // one.
  for (const std::string html : {"", " \n\t\u3000 "}) {
    const SourceDocument d = html_to_document_text(html, "页名", html.size());
    EXPECT_EQ(d.title, "页名");
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.method, "none");
    EXPECT_EQ(d.warnings, std::vector<std::string>{"空 HTML"});
    // The size is still that of the input, although no text came from it.
    EXPECT_EQ(d.bytes, html.size());
  }
}

TEST(DecodeEntities, ReferencesAndLiterals) {
  // What is not a known reference stays as written: names are case-sensitive, surrogates such as
  // D800 are no characters, and 1114112 is 0x110000, one past the last code point. Decoded text is
  // not looked at again, so "&amp;amp;" gives "&amp;". After a failed "&" the scan goes on just
  // behind it, which is how "&#65&#66;" still yields its B.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&copy;", "&copy;"},
      {"&#20013;", "中"},
      {"&#x4E2D;&#X4e2d;", "中中"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;&#x10FFFF;", "&#1114112;\U0010FFFF"},
      {"a&nbsp;b", "a b"},
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&AMP; &Lt;", "&AMP; &Lt;"},
      {"a & b", "a & b"},
      {"&#; &#x; &#1a;", "&#; &#x; &#1a;"},
      {"&amp;amp;", "&amp;"},
      {"&&amp;", "&&"},
      {"&#65&#66;", "&#65B"},
      {"&#000000065;", "A"},                 // ";" 11 bytes after "&"
      {"&#0000000065;", "&#0000000065;"},    // 12 bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(TextCleanUp, CollapseAndNormalize) {
  // No-break, ideographic and em spaces collapse like ASCII ones, and both edges are trimmed.
  EXPECT_EQ(collapse_whitespace(" \t a\u00A0\u3000 b\n\nc \u2003"), "a b c");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
  // Line breaks survive here, unlike above, but a run of blank lines shrinks to one.
  EXPECT_EQ(normalize_block_text("\r\n a \t\u00A0 b \r\r\n\n\nc\u3000\n\n"), "a b\n\nc");
  // Lines holding only a space or a tab count as blank, so three of them leave a single empty
  // line.
  EXPECT_EQ(normalize_block_text("x\n \n\t\ny"), "x\n\ny");
}

// The one-pass answers agree with find_tag_end, asked from every place in turn and asked as a
// scan asks: at each "<", past the end of the tag it found or past a "<" without one.
TEST(HtmlTags, TagEndsAgreeWithTheScanPerTag) {
  const std::vector<std::string> texts = {
      "<p>a</p><b x=\"1\">c</b>",
      "<a \"<b>\"<c>d",              // a quoted "<" and ">"
      "<a '\"'>\"<b>'<c>'",          // each kind inside the other
      "<\"<b>x<'<c>y<d>",            // unclosed quotes of both kinds with tags behind them
      "<\"1\"2\"3>",                   // the stretch closes, and the quote after it does not
      "<a\"\"><b''><c\"'\"'>",       // empty and interleaved stretches
      "<x \"a>\" \"b>\" y>z<",        // two stretches before the end, and a last bare "<"
      "<>\"\"<\"",                     // an end right at the start, a quote as the last byte
      std::string(3, '<') + "\"" + std::string(3, '<') + ">",
  };
  for (const std::string& text : texts) {
    // One object answers all the questions of a pass, and in both passes the starts only grow.
    TagEnds every(text);
    // The bound includes text.size(), the place just behind the last byte, where no end can be
    // found.
    for (std::size_t start = 0; start <= text.size(); ++start)
      ASSERT_EQ(every.at(start), find_tag_end(text, start)) << text << " from " << start;
    // A new object, so that the places this pass jumps over were not already asked about in the
    // first one.
    TagEnds scan(text);
    for (std::size_t lt = text.find('<'); lt != std::string::npos;) {
      const std::optional<std::size_t> end = scan.at(lt + 1);
      ASSERT_EQ(end, find_tag_end(text, lt + 1)) << text << " at " << lt;
      // With an end, the next search starts behind it, so a "<" inside a quoted value is passed
      // over; without one, it starts just after this "<". A start beyond the text simply finds
      // nothing and ends the loop.
      lt = text.find('<', end ? *end + 1 : lt + 1);
    }
  }
}

TEST(HtmlTags, FindingAndReading) {
  // Positions count from the start of the text given, which begins after the "<". The ">" at 10 is
  // inside the quotes, so the one at 13 ends the tag.
  EXPECT_EQ(find_tag_end("a title=\"a>b\">x", 0), 13u);
  // A double quote inside single quotes opens nothing: the quoted stretch runs from 2 to 5, and
  // the end is at 6.
  EXPECT_EQ(find_tag_end("x='\">'>", 0), 6u);
  EXPECT_EQ(find_tag_end("a \"b>", 0), std::nullopt);
  EXPECT_EQ(find_tag_end("\"a>b", 1), 2u) << "from inside the quote the scan starts outside it";

  struct Case {
    std::string text;
    std::string name;
    bool closing, void_tag;
  };
  // Names are lowercased and stop at the first character that is no letter, digit or hyphen, so
  // "h1-x2_y" gives "h1-x2". Declarations and comments have an empty name. The void flag is set
  // for br and img by name and for any tag ending in a slash, and it is independent of closing:
  // "/br" has both.
  const std::vector<Case> cases = {
      {"P class=x", "p", false, false},  {" / Li ", "li", true, false}, {"br", "br", false, true},
      {"/br", "br", true, true},         {"img src=a", "img", false, true}, {"a/", "a", false, true},
      {"!DOCTYPE html", "", false, false}, {"!-- c --", "", false, false}, {"h1-x2_y", "h1-x2", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    const HtmlTag tag = parse_html_tag(c.text);
    EXPECT_EQ(tag.name, c.name) << c.text;
    EXPECT_EQ(tag.closing, c.closing) << c.text;
    EXPECT_EQ(tag.void_tag, c.void_tag) << c.text;
  }
}

}  // namespace
}  // namespace la

namespace la {
namespace {

// The converter keeps its buffers from one page to the next: nothing of a page reaches the
// next one, long or short, and a page reads the same on a thread that converted none before.
TEST(HtmlDocument, BuffersKeptBetweenPagesCarryNothingOver) {
  // A long page with a single quote inside each double-quoted attribute, so that quote handling is
  // exercised twenty thousand times before the short pages come.
  std::string large = "<html><body>";
  for (int i = 0; i < 20000; ++i) large += "<p title=\"q'\">段落 " + std::to_string(i) + " 的文字</p>";
  large += "</body></html>";
  // The order matters: the short, the unclosed and the empty page each follow a longer one, where
  // leftovers would show. The last page is cut at 5000 bytes, which falls inside an opening tag.
  const std::vector<std::string> pages = {large, "<p>短页面只有一句话。</p>", "<div>没有块", "", large.substr(0, 5000)};
  std::vector<std::string> fresh;
  // Each page is converted on a thread of its own, which has no earlier page behind it. Every
  // thread is joined before the next one starts, so `fresh` fills in page order and needs no lock.
  std::thread([&] {
    for (const std::string& p : pages) {
      std::thread([&] { fresh.push_back(html_to_document_text(p, "t", p.size()).text); }).join();
    }
  }).join();
  // All pages now run on this one thread. The second round puts the large page behind the cut one,
  // so the first page too is checked after another.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(html_to_document_text(pages[i], "t", pages[i].size()).text, fresh[i]) << "page " << i << ", round " << round;
}

}  // namespace
}  // namespace la
