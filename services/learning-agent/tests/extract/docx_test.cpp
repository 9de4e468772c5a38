// The DOCX road: what word/document.xml turns into, and how archives that are no DOCX, or
// that would inflate without end, are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "base/error.h"
#include "base/json.h"
#include "base/utf8.h"
#include "extract/docx.h"
#include "extract/mod.h"
#include "support/package_fixture.h"

namespace la {
namespace {

// The body goes in as it stands, without escaping, so a case can hold raw tags, references or
// broken nesting. The empty w:sectPr behind it must add nothing to the text.
std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "<w:sectPr/></w:body></w:document>";
}

// Two entries: the content types and the given XML under the name the reader looks for. If the
// writer fails, the failure is recorded and an empty string comes back, so the result is never
// dereferenced without a value.
std::string stored_docx(std::string xml) {
  auto zip = write_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::move(xml)}});
  EXPECT_TRUE(zip.ok());
  return zip.ok() ? *zip : std::string();
}

// Entries as (name, how, payload): "deflate" compresses the payload, "repeat" deflates that
// many bytes "a" built in Python, so that a bomb costs the test no memory of its own.
std::string python_docx(const std::vector<std::array<std::string, 3>>& entries) {
  // The archive is read back into memory before this directory goes out of scope; callers get
  // bytes, not a path.
  test::ScratchDir dir("docx");
  // The script takes the target path as its argument and the entries as JSON on standard input. It
  // writes them in list order, which matters to callers that patch the first central header: that
  // header belongs to the first entry given.
  const std::string script =
      "import sys, json, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for name, how, payload in json.load(sys.stdin):\n"
      "        data = b'a' * int(payload) if how == 'repeat' else payload.encode()\n"
      "        z.writestr(name, data, zipfile.ZIP_DEFLATED)\n";
  // Each entry becomes a row of three strings, matching the `name, how, payload` unpacking in the
  // script. The payload of a "repeat" row is therefore a decimal number written as text.
  JsonValue list = JsonValue::array();
  for (const auto& e : entries) {
    JsonValue row = JsonValue::array();
    for (const std::string& part : e) row.push(JsonValue(part));
    list.push(std::move(row));
  }
  const auto path = dir.path() / "made.docx";
  test::ProcessOptions opts;
  // Standard input carries the entries, so a long document does not run into the length limit of a
  // command line.
  opts.input = json_to_string(list);
  auto r = test::run_process({"python3", "-c", script, path.string()}, opts);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is recorded
  // with Python's error output and the read below still happens.
  EXPECT_EQ(r.status, 0) << r.err;
  return test::slurp(path);
}

// Each body is wrapped into a whole document and packed into an archive, so the table checks the
// full road from bytes to text and not the XML scanner alone.
TEST(DocxText, DocumentXmlBecomesLightMarkdown) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // One paragraph with one run. Empty `props` still leave an empty w:pPr in place, which must read
  // like a paragraph without properties.
  const auto para = [](std::string_view props, std::string_view runs) {
    return "<w:p><w:pPr>" + std::string(props) + "</w:pPr><w:r><w:t>" + std::string(runs) + "</w:t></w:r></w:p>";
  };
  const auto cell = [](std::string_view text) { return "<w:tc><w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:tc>"; };
  // Heading levels: the digit of a heading style is the number of marks, held between one and six,
  // so heading0 gives one and heading9 six. An outline level n gives n + 1, so 2 gives three
  // marks, and a number too long for an integer still ends at six. A style that is a bare "1"
  // makes no heading. In tables, cells are joined by " | ", and an empty cell keeps its place, so
  // A, nothing and C give "A |  | C".
  const std::vector<Case> cases = {
      {"paragraphs are lines", para("", "第一段") + para("", "第二段"), "第一段\n第二段"},
      {"Heading2", para("<w:pStyle w:val=\"Heading2\"/>", "概述"), "## 概述"},
      {"heading9 is capped at six", para("<w:pStyle w:val=\"heading9\"/>", "细节"), "###### 细节"},
      {"heading0 is the top level", para("<w:pStyle w:val='heading0'/>", "x"), "# x"},
      {"Title and Subtitle", para("<w:pStyle w:val=\"Title\"/>", "书名") + para("<w:pStyle w:val=\"Subtitle\"/>", "副题"),
       "# 书名\n## 副题"},
      {"a style that is no heading", para("<w:pStyle w:val=\"HeadingX\"/>", "x") + para("<w:pStyle w:val=\"Normal\"/>", "y"),
       "x\ny"},
      {"outline level counts from zero", para("<w:outlineLvl w:val=\"2\"/>", "x"), "### x"},
      {"a huge outline level", para("<w:outlineLvl w:val=\"99999999999999999999999\"/>", "x"), "###### x"},
      {"an unquoted value is passed over", para("<w:pStyle w:val=x w:val=\"Heading1\"/>", "x"), "# x"},
      {"w:val inside another name", para("<w:pStyle xw:val=\"Heading1\"/>", "x"), "x"},
      {"the level ends with its paragraph", para("<w:pStyle w:val=\"Heading1\"/>", "a") + "<w:p><w:r><w:t>b</w:t></w:r></w:p>",
       "# a\nb"},
      {"numbered paragraph", para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>", "要点"), "- 要点"},
      {"a heading wins over a list", para("<w:pStyle w:val=\"Heading3\"/><w:numPr/>", "x"), "### x"},
      {"table row", "<w:tbl><w:tr>" + cell("A") + cell("B") + "</w:tr></w:tbl>", "A | B"},
      {"empty cell kept in its row", "<w:tbl><w:tr>" + cell("A") + cell("") + cell("C") + "</w:tr></w:tbl>", "A |  | C"},
      {"paragraphs in one cell run together", "<w:tbl><w:tr><w:tc>" + para("", "一") + para("", "二") + "</w:tc>" + cell("三") + "</w:tr></w:tbl>",
       "一二 | 三"},
      {"rows and text around a table", para("", "前") + "<w:tbl><w:tr>" + cell("1") + cell("2") + "</w:tr><w:tr>" + cell("3") +
                                            cell("4") + "</w:tr></w:tbl>" + para("", "后"),
       "前\n1 | 2\n3 | 4\n后"},
      // A nested table's rows are lines of their own, before the row that holds them; the
      // holding cell keeps its text from before and after the nested table.
      {"a cell with text and then a nested table",
       "<w:tbl><w:tr>" + cell("左") + "<w:tc>" + para("", "外层单元格：栈的定义是后进先出") + "<w:tbl><w:tr>" + cell("内1") +
           cell("内2") + "</w:tr><w:tr>" + cell("内3") + "</w:tr></w:tbl>" + para("", "表后") + "</w:tc>" + cell("右") +
           "</w:tr></w:tbl>",
       "内1 | 内2\n内3\n左 | 外层单元格：栈的定义是后进先出表后 | 右"},
      {"field codes and deleted text",
       "<w:p><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"http://x\" </w:instrText></w:r><w:r><w:t>链接</w:t></w:r>"
       "<w:del><w:r><w:delText>旧文</w:delText></w:r></w:del></w:p>",
       "链接"},
      {"skipped inside a text run", "<w:p><w:t>a<w:delText>b<w:tab/></w:delText>c<w:instrText>d<w:br/></w:instrText>e</w:t></w:p>",
       "ace"},
      {"text outside w:t", "<w:p>外面<w:r><w:t>里面</w:t></w:r></w:p>", "里面"},
      {"tabs and breaks", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>",
       "a\tb\nc\nd"},
      {"entities", para("", "&lt;a&gt; &amp; &quot;q&quot; &apos;s&apos; &#20013;&#x6587;&#X41; &copy; &#xD800; &amp x"),
       "<a> & \"q\" 's' 中文A &copy; &#xD800; &amp x"},
      {"nbsp is a plain space and edges are trimmed", para("", "&nbsp;&nbsp;中&nbsp;文&nbsp;"), "中 文"},
      {"comments and declarations", "<!-- <w:t>no</w:t> --><?pi x?>" + para("", "有"), "有"},
      {"blank paragraphs leave no lines", para("", "a") + para("", "   ") + "<w:p/>" + para("", "b"), "a\nb"},
      {"names are case-sensitive", "<W:P><W:T>x</W:T></W:P>", ""},
      {"Chinese text", para("<w:pStyle w:val=\"1\"/>", "学习笔记：光合作用") + para("", "叶绿体吸收光能。"),
       "学习笔记：光合作用\n叶绿体吸收光能。"},
  };
  // The case name is in every message, since all rows share these few checks.
  for (const Case& c : cases) {
    auto d = docx_document(stored_docx(document(c.body)), "标题");
    // Fatal, because the lines below read through `d`; the first body that fails to convert ends
    // the whole table.
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message;
    EXPECT_EQ(d->text, c.text) << c.name;
    // The warning and the empty text go together: a body that yields nothing is still a success,
    // but carries exactly this one warning, and a body with text carries none.
    EXPECT_EQ(d->warnings, c.text.empty() ? std::vector<std::string>{"DOCX 正文为空"} : std::vector<std::string>{}) << c.name;
  }
}

// These cases go straight to docx_xml_text, without the archive and without document(). The
// closing tags that document() adds would otherwise stand behind the broken part, and the input
// would not really end there.
TEST(DocxText, BrokenMarkupStillGivesItsText) {
  struct Case {
    const char* name;
    std::string xml;
    std::string text;
  };
  // What is open when the input ends is closed as if its tags had come: an open cell still joins
  // its row, and an open nested row is given out before the row around it, hence "B" before "A".
  // Of the three bad bytes in the UTF-8 case, \xff is one replacement and the cut pair \xe4\xb8 is
  // another, so two marks come out.
  const std::vector<Case> cases = {
      {"no closing tags at the end", "<w:p><w:r><w:t>尾巴", "尾巴"},
      {"an unfinished tag is dropped", "<w:p><w:t>a</w:t><w:t", "a"},
      {"a cell left open at the end", "<w:tr><w:tc><w:p><w:t>A</w:t></w:p></w:tc><w:tc><w:p><w:t>B", "A | B"},
      {"a nested row left open at the end", "<w:tr><w:tc><w:p><w:t>A</w:t></w:p><w:tr><w:tc><w:p><w:t>B", "B\nA"},
      {"stray closing tags", "</w:tc></w:tr></w:p></w:t><w:p><w:t>x</w:t></w:p>", "x"},
      {"invalid UTF-8 reads as U+FFFD", "<w:p><w:t>坏\xff\xe4\xb8</w:t></w:p>", "坏\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no markup at all", "just text", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(docx_xml_text(c.xml), c.text) << c.name;
    EXPECT_TRUE(utf8_valid(docx_xml_text(c.xml))) << c.name;
  }
}

// A document laid out as a word processor writes one: package parts, table and cell
// properties, a cell holding a paragraph and then a nested table, read from a file.
TEST(DocxDocument, NestedTableInAWordProcessorLayout) {
  // Unlike the bare cells of the table above, this one carries cell, paragraph and run properties.
  // None of them may leak into the text, and w:jc with its w:val must not be taken for a heading
  // style.
  const auto cell = [](std::string_view text) {
    return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>"
           "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p></w:tc>";
  };
  // Used for the outer and the nested table alike, so properties and grid columns stand before the
  // first row at both depths.
  const std::string table_head = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>"
                                 "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
  // The outer row has two cells, and the second holds a paragraph, the nested table and an empty
  // paragraph. The nested row comes out first as "入栈 | 出栈", then the outer row; the empty
  // paragraph adds neither a line nor a space.
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>数据结构</w:t></w:r></w:p>" + table_head +
      "<w:tr>" + cell("概念") + "<w:tc><w:tcPr><w:tcW w:w=\"4000\" w:type=\"dxa\"/></w:tcPr>"
      "<w:p><w:r><w:t>外层单元格：栈的定义是后进先出</w:t></w:r></w:p>" + table_head + "<w:tr>" + cell("入栈") + cell("出栈") +
      "</w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>Text after</w:t></w:r></w:p>";
  const std::string bytes = python_docx({{{"[Content_Types].xml", "deflate", "<Types/>"},
                                          {"_rels/.rels", "deflate", "<Relationships/>"},
                                          {"word/document.xml", "deflate", document(body)}}});
  // A directory of its own, as the one used by python_docx was local to that call. Going through a
  // file makes extract_file choose the DOCX road, where the other tests call it directly.
  test::ScratchDir dir("docx-nested");
  test::spit(dir.path() / "notes.docx", bytes);
  auto d = extract_file(dir.path() / "notes.docx", "");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->text, "# 数据结构\n入栈 | 出栈\n概念 | 外层单元格：栈的定义是后进先出\nText after");
}

// The w:t here stands directly in its paragraph, without a run around it, and is read all the
// same.
TEST(DocxDocument, CarriesKindMethodTitleAndSize) {
  const std::string bytes = python_docx({{{"word/document.xml", "deflate", document("<w:p><w:t>压缩的正文</w:t></w:p>")}}});
  auto d = docx_document(bytes, "我的讲义");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->kind, "docx");
  EXPECT_EQ(d->method, "ooxml");
  EXPECT_EQ(d->title, "我的讲义");
  EXPECT_EQ(d->text, "压缩的正文");
  // The size is that of the archive handed in, compressed and with its headers, not that of the
  // XML inside.
  EXPECT_EQ(d->bytes, bytes.size());
  EXPECT_TRUE(d->warnings.empty());
}

// Puts `value` into the 32-bit field at `offset` of the first central directory header.
std::string patch_central(std::string zip, std::size_t offset, std::uint32_t value) {
  // The first signature found is taken for the first entry's header, so the bytes before it must
  // not happen to contain the same four.
  const std::size_t central = zip.find("PK\x01\x02");
  EXPECT_NE(central, std::string::npos);
  // ZIP fields are little-endian, so the lowest byte goes first: 0x7FFFFFFF is written as FF FF FF
  // 7F. The shift binds tighter than the mask.
  for (int i = 0; i < 4; ++i) zip[central + offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return zip;
}

TEST(DocxDocument, OnlyTheDocumentPartIsInflated) {
  // A thousandfold bomb beside the document, and a part whose size points past the file:
  // neither is the document, so neither is read.
  const std::string xml = document("<w:p><w:t>正文</w:t></w:p>");
  // 80 << 20 is 83,886,080 bytes once inflated, more than the 64 MiB that the refusals below go
  // past by one byte. Reading this entry, or counting it towards a total, would make the call
  // fail.
  std::string bytes = python_docx({{{"word/media/bomb.bin", "repeat", std::to_string(80 << 20)},
                                    {"word/document.xml", "deflate", xml}}});
  // Offset 20 of a central header is the compressed size. The bomb was listed first, so the patch
  // lands on its header and leaves the document's own untouched; swapping the two entries would
  // turn this into a refusal.
  bytes = patch_central(bytes, 20, 0x7FFFFFFF);
  auto d = docx_document(bytes, "t");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->text, "正文");

  // The document's own claimed size is only a hint, too large or too small.
  for (std::uint32_t claimed : {0u, 1u, 0xFFFFFFFFu}) {
    // Offset 24 is the uncompressed size. The document is the only entry here, so this time the
    // patch does hit its header, and the full text must come back whatever the field says.
    auto lied = docx_document(patch_central(python_docx({{{"word/document.xml", "deflate", xml}}}), 24, claimed), "t");
    ASSERT_TRUE(lied.ok()) << claimed << ": " << lied.error().message;
    EXPECT_EQ(lied->text, "正文") << claimed;
  }
}

// The first block header of the only entry made to claim the reserved block type 3.
std::string damaged_deflate(std::string zip) {
  // A local header has 30 fixed bytes and is followed by the name, 17 bytes here, so the stream
  // starts at byte 47. This holds for an archive whose first entry has this name and no extra
  // field.
  const std::size_t data = 30 + std::string_view("word/document.xml").size();
  // In the first byte of a DEFLATE stream, bit 0 marks the last block and bits 1 and 2 hold the
  // block type. Setting both type bits turns 011, a last block of type 1, into 111, a last block
  // of type 3.
  zip[data] = static_cast<char>(zip[data] | 0x06);
  return zip;
}

TEST(DocxDocument, RefusesWhatIsNoReadableDocx) {
  // Code and hint are looked up, not spelled out, so rewording a hint does not break this test.
  // The messages are written in full and do have to follow any change, those of the ZIP layer
  // included.
  const std::string code(error_code_text(ErrorCode::UnsupportedFormat));
  const std::string hint(error_hint(code));
  const std::string zip_failed = "无法读取 DOCX（ZIP 解析失败）：";
  const std::string xml = document("<w:p><w:t>x</w:t></w:p>");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The lookup is exact: a capital D or a missing folder makes another name. The result is checked
  // before the table dereferences it.
  auto other_names = write_zip({{"word/Document.xml", xml}, {"document.xml", xml}, {"[Content_Types].xml", "<Types/>"}});
  ASSERT_TRUE(other_names.ok());
  // A local header signature alone does not make an archive. Both oversized documents have (64 <<
  // 20) + 1 = 67,108,865 bytes, one past 64 MiB, but are stopped at different places: the
  // compressed one while inflating, the other by the limit on the total. The compressed size that
  // did no harm on an unread entry is an error on the document itself.
  const std::vector<Case> cases = {
      {"not a ZIP", "PK\x03\x04 this is no archive at all", zip_failed + "ZIP 缺少中央目录（文件可能被截断）"},
      {"no document part", *other_names, "不是有效的 DOCX（缺少 word/document.xml）"},
      {"an empty archive", *write_zip({}), "不是有效的 DOCX（缺少 word/document.xml）"},
      {"a DEFLATE bomb as the document",
       python_docx({{{"word/document.xml", "repeat", std::to_string((64 << 20) + 1)}}}),
       zip_failed + "ZIP 条目解压失败：word/document.xml（DEFLATE 解压数据超过上限）"},
      {"a stored document over the limit", stored_docx(std::string((64 << 20) + 1, ' ')),
       zip_failed + "ZIP 解压总量超过上限"},
      {"a compressed size past the end", patch_central(python_docx({{{"word/document.xml", "deflate", xml}}}), 20, 0x7FFFFFFF),
       zip_failed + "ZIP 条目数据越界：word/document.xml"},
      {"a damaged DEFLATE stream", damaged_deflate(python_docx({{{"word/document.xml", "deflate", xml}}})),
       zip_failed + "ZIP 条目解压失败：word/document.xml（DEFLATE 块类型非法）"},
  };
  for (const Case& c : cases) {
    auto d = docx_document(c.bytes, "t");
    // Fatal, since a success would have no error for the next lines to read.
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error().code, code) << c.name;
    EXPECT_EQ(d.error().message, c.message) << c.name;
    EXPECT_EQ(d.error().hint, hint) << c.name;
  }
}

// The counterpart of the refusals one byte over: the limit itself is still allowed.
TEST(DocxDocument, ExactlyAtTheLimitIsRead) {
  std::string xml = document("<w:p><w:t>边界</w:t></w:p>");
  // Spaces after the closing tag bring the XML to exactly kDocxXmlLimit bytes. They lie outside
  // any w:t and so leave the text alone. The subtraction is unsigned and needs the document to be
  // shorter than the limit.
  xml.append(kDocxXmlLimit - xml.size(), ' ');
  auto d = docx_document(stored_docx(xml), "t");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->text, "边界");
}

}  // namespace
}  // namespace la
