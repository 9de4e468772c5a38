// The kind of a source file, decided by its first bytes before its name, as a learner meets it
// through the real binary: `extract --json` and `generate --mock` see the same kind, the same
// text and the same failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "extract/pdf.h"
#include "support/package_fixture.h"
#include "support/pdf_writer.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

test::ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), AGENT_BIN);
  test::ProcessOptions opts;
  env.push_back("DEEPSEEK_API_KEY=");
  opts.env = std::move(env);
  opts.timeout_seconds = 120;  // a parser that hangs fails the test instead of stalling it
  return test::run_process(args, opts);
}

const std::string kParagraph = "光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，植物因此需要光照与水分。";

std::string paragraphs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kParagraph + "\n";
  return s;
}

// Pages of the lecture: Chinese and English lines, enough words for a generated subject.
std::string lecture_pdf() {
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 4; ++p) {
    std::vector<std::string> lines{"Chapter " + std::to_string(p + 1) + ": light and leaves"};
    for (int i = 0; i < 4; ++i) lines.push_back(kParagraph);
    pages.push_back(lines);
  }
  return test::make_pdf(test::PdfSpec(pages).flated());
}

std::string error_text(const std::string& code, const std::string& message, const std::string& hint) {
  return "[" + code + "] " + message + "\n提示：" + hint + "\n";
}

const std::string kUnrecognisedHint =
    "支持 .md / .txt / .html / .pdf / .docx / .json / .jsonl / .csv / .yaml / .png / .jpg 等文本与图片格式";
const std::string kOleHint = "请另存为 .docx（或 Markdown）后重试";

TEST(ExtractKinds, FirstBytesBeforeTheName) {
  test::ScratchDir dir("kinds");
  const fs::path root = dir.path();
  std::string zero_late = paragraphs(100).substr(0, 1500);  // 1500 bytes: whole characters of three
  zero_late += '\0';
  zero_late += std::string(499, 'x');
  std::string zero_early = "abcdefghij";
  zero_early += '\0';
  zero_early += std::string(1989, 'y');
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');

  struct Case {
    std::string name;
    std::string file;   // below the scratch folder
    std::string bytes;
    std::string type;   // the kind extract reports; empty when it fails
    std::string text;   // the whole text, when it matters
    std::string word;   // a word generate must take from the file into the questions
    std::string error;  // the whole standard error of a failure
  };
  const std::vector<Case> cases = {
      {"a PDF named notes.txt", "notes.txt", lecture_pdf(), "pdf", "", "叶绿体", ""},
      {"text named report.pdf", "report.pdf", "just plain words, no document\n", "", "", "", "LA003"},
      {"blanks without extension", "blank", "  \n\n \t\n", "", "", "", "unrecognised"},
      {"three letters without extension", "abc", "abc", "text", "abc", "", ""},
      {"three letters in a.md", "a.md", "abc", "markdown", "abc", "", ""},
      {"doctype after two spaces", "page", "  <!DOCTYPE HTML><html><body><p>" + paragraphs(12) + "</p></body></html>",
       "html", "", "叶绿体", ""},
      {"a zero byte past the first 1024", "late-zero", zero_late, "text", "", "叶绿体", ""},
      {"a zero byte at offset 10", "early-zero", zero_early, "", "", "", "unrecognised"},
      {"OLE named .doc", "old.doc", ole, "", "", "", "ole"},
      {"OLE named .docx", "old.docx", ole, "", "", "", "ole"},
      {"OLE named .md", "old.md", ole, "", "", "", "ole"},
      {"OLE without extension", "old", ole, "", "", "", "ole"},
      {"empty file", "empty.md", "", "", "", "", "empty"},
  };
  for (const Case& c : cases) {
    const fs::path path = root / c.file;
    test::spit(path, c.bytes);
    std::string expected_err;
    if (c.error == "unrecognised") expected_err = error_text("LA002", "无法识别文件类型：" + path.string(), kUnrecognisedHint);
    if (c.error == "ole") expected_err = error_text("LA002", "这是旧版 .doc / .xls 二进制格式", kOleHint);
    if (c.error == "empty") expected_err = error_text("LA011", "文件为空：" + path.string(), "检查输入源是否为空或编码是否正确");

    // --json for the document; a failure then goes to standard output as JSON, so without.
    auto r = c.type.empty() ? agent({"extract", "--source", path.string()})
                            : agent({"extract", "--json", "--source", path.string()});
    if (!c.type.empty()) {
      ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
      auto doc = json_parse(r.out);
      ASSERT_TRUE(doc.ok()) << c.name << "\n" << r.out;
      const JsonValue& source = json_get(doc.value(), "sources")->as_array().at(0);
      EXPECT_EQ(json_text(source, "type"), c.type) << c.name;
      if (!c.text.empty()) {
        EXPECT_EQ(json_text(source, "text"), c.text) << c.name;
      }
    } else if (c.error == "LA003") {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_TRUE(r.err.starts_with("[LA003] PDF 解析失败：")) << c.name << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with("\n提示：若 PDF 已加密，请先解除密码保护；扫描件请导出为图片后走 OCR\n")) << c.name << "\n" << r.err;
      expected_err = r.err;  // generate must say the same
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, expected_err) << c.name;
    }

    if (c.type.empty() || !c.word.empty()) {
      const fs::path out = root / ("out-" + c.file);
      auto g = agent({"generate", "--mock", "--topic", "植物", "--source", path.string(), "--out", out.string(),
                      "--emit", "app", "--app-dir", (out / "app").string(), "--quiet"});
      if (c.type.empty()) {
        EXPECT_EQ(g.status, 1) << c.name;
        EXPECT_EQ(g.err, expected_err) << c.name;
      } else {
        ASSERT_EQ(g.status, 0) << c.name << "\n" << g.err;
        EXPECT_NE(test::slurp(out / "app" / "data.js").find(c.word), std::string::npos) << c.name;
      }
    }
  }
}

TEST(ExtractKinds, PathsThatAreNoFile) {
  test::ScratchDir dir("kinds-paths");
  const fs::path missing = dir.path() / "missing.pdf";
  const fs::path folder = dir.path() / "folder.pdf";
  fs::create_directories(folder);
  // Sparse: past the cap without taking the disk space.
  const fs::path huge = dir.path() / "huge.txt";
  std::ofstream(huge).close();
  fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
  struct Case {
    std::string name;
    fs::path path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing", missing, error_text("LA004", "输入源不存在：" + missing.string(), "确认路径拼写是否正确")},
      {"a folder", folder, error_text("LA004", "不是文件：" + folder.string(), "确认路径拼写是否正确")},
      {"past the size cap", huge,
       error_text("LA013", "读取文件失败 " + huge.string() + "：文件过大（上限 256 MiB）", "检查目录权限或改用 --out 指定可写目录")},
  };
  for (const Case& c : cases) {
    auto r = agent({"extract", "--source", c.path.string()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A parser that crashes or runs out of memory takes down the child that hosts it, never the
// agent: the learner gets the internal-error text and the agent ends as after any failure.
TEST(ExtractKinds, AFaultInThePdfParserStaysInItsChild) {
  test::ScratchDir dir("kinds-fault");
  const fs::path pdf = dir.path() / "lecture.pdf";
  test::spit(pdf, lecture_pdf());
  std::vector<std::string> faults = {"abort"};
  if (pdf_child_memory_capped()) faults.push_back("memory");
  for (const std::string& fault : faults) {
    auto r = agent({"extract", "--source", pdf.string()}, {"MIREVOL_PDF_CHILD_FAULT=" + fault});
    EXPECT_EQ(r.status, 1) << fault;
    EXPECT_EQ(r.out, "") << fault;
    EXPECT_EQ(r.err, error_text("LA003", "PDF 解析失败：解析器内部错误", "检查文件是否损坏或编码是否为 UTF-8")) << fault;
  }
}

// Poppler reports a damaged page on standard error; the learner sees only the agent's output.
TEST(ExtractKinds, ADamagedPageGivesTheEarlierPagesQuietly) {
  test::ScratchDir dir("kinds-damaged");
  const fs::path pdf = dir.path() / "damaged.pdf";
  test::spit(pdf, test::make_pdf(test::PdfSpec({{"First page words."}, {"第二页的文字。"}, {"never read"}}).broken(2)));
  auto r = agent({"extract", "--source", pdf.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "OK damaged [pdf] 20 字符 · " + std::to_string(fs::file_size(pdf)) +
                       " 字节\n  警告：PDF 文本密度过低，可能是扫描件；请将页面导出为图片后作为输入源以走 OCR\n"
                       "  First page words.\n\n第二页的文字。\n");
}

}  // namespace
}  // namespace la
