#include "extract/mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "extract/ocr.h"
#include "archive/zip.h"
#include "base/json.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "la-extract-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, std::string_view bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, mode);
    return p;
  }

 private:
  fs::path path_;
};

TEST(NormalizeSourceText, TitleAndBodyRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* path;
    const char* override_title;
    const char* title;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"front matter title wins over heading", "---\ntitle: 标题 \nx:y\n---\n# 头\n正文\n", "a.md", "", "标题", "# 头\n正文"},
      {"override wins", "---\ntitle: t\n---\nb", "a.md", "O", "O", "b"},
      {"unclosed front matter is body", "---\ntitle: t\nbody", "notes.md", "", "notes", "---\ntitle: t\nbody"},
      {"a colon at the line start gives no pair", "---\n:title\n---\n# H\n", "n.md", "", "H", "# H"},
      {"second-level heading", "x\n  ## 第二 \n# 第一", "f.txt", "", "第二", "x\n  ## 第二 \n# 第一"},
      {"three hashes give no heading", "### h\ntext", "My File.md", "", "My File", "### h\ntext"},
      {"line ends and byte-order marks", "\xEF\xBB\xBF# T\r\nA\rB\xEF\xBB\xBF", "t.md", "", "T", "# T\nA\nB"},
      {"stem made safe", "body", "a:b.txt", "", "a-b", "body"},
  };
  for (const auto& c : cases) {
    NormalizedText n = normalize_source_text(c.text, c.path, c.override_title);
    EXPECT_EQ(n.title, c.title) << c.name;
    EXPECT_EQ(n.text, c.body) << c.name;
    EXPECT_TRUE(n.warnings.empty()) << c.name;
  }
  EXPECT_EQ(normalize_source_text("  \n ", "e.md", "").warnings, std::vector<std::string>{"文本为空"});
}

TEST(SourceFromText, InlineDocument) {
  SourceDocument d = source_from_text("  abc  ");
  EXPECT_EQ(d.kind, "text");
  EXPECT_EQ(d.method, "inline");
  EXPECT_EQ(d.title, "内联文本");
  EXPECT_EQ(d.text, "abc");
  EXPECT_EQ(d.bytes, 7u);
}

TEST(MagicKind, FirstBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"}, {"abc", "empty"}, {"%PDF-1.7", "pdf"}, {std::string("PK\x03\x04", 4), "zip"},
      {"\x89PNG\r\n\x1a\n", "png"}, {"\xFF\xD8\xFF\xE0", "jpeg"}, {"GIF89a", "gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8", 15), "webp"}, {"RIFFxxxx", "unknown"}, {"BMxx", "bmp"},
      {"\xD0\xCF\x11\xE0\xA1", "ole"}, {"# hello", "unknown"},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(magic_kind(bytes), kind) << kind;
}

TEST(TidyLines, TrailingBlanksAndBlankRuns) {
  EXPECT_EQ(tidy_lines("a  \r\n\n\n \nb\t\n\n"), "a\n\nb");
  EXPECT_EQ(tidy_lines("\n\n x \n"), "x");
}

TEST(ExtractFile, ErrorsAndTextRoads) {
  TempDir dir;
  struct Case {
    std::string name;
    fs::path path;
    std::string code;
    std::string message;
  };
  fs::path missing = dir.path() / "missing.txt";
  fs::create_directories(dir.path() / "folder.md");
  fs::path empty = dir.write("empty.md", "");
  fs::path ole = dir.write("old.doc", "\xD0\xCF\x11\xE0 legacy");
  fs::path binary = dir.write("blob.bin", std::string("ab\0cd", 5));
  fs::path pdf = dir.write("x.pdf", "%PDF-1.4 ...");
  const std::vector<Case> cases = {
      {"missing", missing, "LA004", "输入源不存在：" + missing.string()},
      {"folder", dir.path() / "folder.md", "LA004", "不是文件：" + (dir.path() / "folder.md").string()},
      {"empty", empty, "LA011", "文件为空：" + empty.string()},
      {"legacy office", ole, "LA002", "这是旧版 .doc / .xls 二进制格式"},
      {"binary without extension kind", binary, "LA002", "无法识别文件类型：" + binary.string()},
      {"pdf header without a document", pdf, "LA003", "PDF 解析失败：Couldn't read xref table"},
  };
  for (const auto& c : cases) {
    auto r = extract_file(c.path, "");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  EXPECT_EQ(extract_file(ole, "").error().hint, "请另存为 .docx（或 Markdown）后重试");

  if (geteuid() != 0) {  // root reads anything, so the permission case only means something for others
    fs::path locked = dir.write("locked.txt", "x", fs::perms::none);
    auto r = extract_file(locked, "");
    EXPECT_EQ(r.error().code, "LA013");
    EXPECT_EQ(r.error().message, "读取文件失败 " + locked.string() + "：Permission denied");
  }

  auto md = extract_file(dir.write("notes.MD", "# 数据结构\n\n栈与队列 \xff"), "");
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(md->kind, "markdown");
  EXPECT_EQ(md->method, "utf8");
  EXPECT_EQ(md->title, "数据结构");
  EXPECT_EQ(md->text, "# 数据结构\n\n栈与队列 \xEF\xBF\xBD");  // invalid bytes become U+FFFD
  auto sniffed = extract_file(dir.write("README", "  plain words"), "T");
  ASSERT_TRUE(sniffed.ok());
  EXPECT_EQ(sniffed->kind, "text");
  EXPECT_EQ(sniffed->title, "T");
  auto page = extract_file(dir.write("page", "\n <!DOCTYPE html><p>x"), "");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->kind, "html");
  EXPECT_EQ(page->title, "page");
}

test::ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), AGENT_BIN);
  test::ProcessOptions opts;
  opts.env = std::move(env);
  return test::run_process(args, opts);
}

TEST(ExtractCommand, PrintsSourcesInOrderAsTextAndJson) {
  TempDir dir;
  fs::path md = dir.write("a.md", "# 标题\n" + std::string(250, 'x'));
  fs::path out = dir.path() / "made" / "here";
  auto r = agent({"extract", "--text", "abc", "--source", md.string(), "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 标题 [markdown] 252 字符 · " + std::to_string(fs::file_size(md)) + " 字节\n  # 标题\n" +
                       std::string(195, 'x') + "\nOK 内联文本 [text] 3 字符 · 3 字节\n  abc\n");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));

  auto j = agent({"extract", "--text", "  ", "--json"});
  ASSERT_EQ(j.status, 0);
  EXPECT_EQ(j.out,
            "{\n  \"ok\": true,\n  \"sources\": [\n    {\n      \"title\": \"内联文本\",\n      \"type\": \"text\",\n"
            "      \"method\": \"inline\",\n      \"chars\": 0,\n      \"bytes\": 2,\n      \"warnings\": [\n"
            "        \"文本为空\"\n      ],\n      \"text\": \"\"\n    }\n  ]\n}\n");

  EXPECT_EQ(agent({"extract", "--text", "x", "--quiet"}).out, "");
}

// A learner's saved page and Word document, as the agent reads them from the command line.
TEST(ExtractCommand, ReadsHtmlAndDocxFiles) {
  TempDir dir;
  const std::string para = "光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，植物因此需要光照与水分。";
  std::string html = "<!DOCTYPE html><html><head><title>植物生理</title><script>var x = 1;</script></head><body>";
  std::string xml = "<w:document><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>植物生理</w:t>"
                    "</w:r></w:p>";
  for (int i = 0; i < 12; ++i) {
    html += "<h2>第" + std::to_string(i + 1) + "节</h2><p>" + para + "</p>";
    xml += "<w:p><w:r><w:t>" + para + "</w:t></w:r></w:p>";
  }
  html += "</body></html>";
  xml += "</w:body></w:document>";
  const fs::path page = dir.write("page.html", html);
  const fs::path docx = dir.write("notes.docx", write_zip({{"word/document.xml", xml}}).value());

  struct Case {
    fs::path path;
    std::string type, method, title;
  };
  for (const Case& c : {Case{page, "html", "scoring", "植物生理"}, Case{docx, "docx", "ooxml", "notes"}}) {
    auto r = agent({"extract", "--source", c.path.string(), "--json"});
    ASSERT_EQ(r.status, 0) << c.type << "\n" << r.err;
    auto doc = json_parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out;
    const JsonValue& source = json_get(doc.value(), "sources")->as_array().at(0);
    EXPECT_EQ(json_text(source, "type"), c.type);
    EXPECT_EQ(json_text(source, "method"), c.method);
    EXPECT_EQ(json_text(source, "title"), c.title);
    const std::string text = json_text(source, "text");
    EXPECT_NE(text.find("叶绿体是进行光合作用的场所"), std::string::npos) << text;
    EXPECT_EQ(text.find("var x"), std::string::npos) << text;

    // The questions of a generated subject come from the file's words.
    const fs::path out = dir.path() / ("out-" + c.type);
    auto g = agent({"generate", "--mock", "--topic", "植物", "--source", c.path.string(), "--out", out.string(),
                    "--emit", "app", "--app-dir", (out / "app").string(), "--quiet"},
                   {"DEEPSEEK_API_KEY="});
    ASSERT_EQ(g.status, 0) << c.type << "\n" << g.err;
    EXPECT_NE(test::slurp(out / "app" / "data.js").find("叶绿体"), std::string::npos) << c.type;
  }
}

TEST(ExtractCommand, Failures) {
  auto none = agent({"extract"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "[LA012] extract 需要 --source 或 --text\n提示：运行 --help 查看参数说明\n");
  auto missing = agent({"extract", "--text", "x", "--source", "/nonexistent/m.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");  // nothing of the inline source is printed
  EXPECT_EQ(missing.err, "[LA004] 输入源不存在：/nonexistent/m.txt\n提示：确认路径拼写是否正确\n");
  auto file_named_like_url = agent({"extract", "--source", "./https-notes.md"});
  EXPECT_EQ(file_named_like_url.err.substr(0, 8), "[LA004] ");
}

TEST(DoctorCommand, ReportsKeyAndOcrEnginesFromTheEnvironment) {
  TempDir dir;
  dir.write("bin/tesseract", "#!/bin/sh\n", fs::perms::owner_all);
  std::string path = "PATH=" + (dir.path() / "bin").string();
  auto r = agent({"doctor", "--json"}, {path, "DEEPSEEK_API_KEY=   "});
  ASSERT_EQ(r.status, 0) << r.err;
  auto report = json_parse(r.out).value();
  EXPECT_EQ(*json_get(report, "ok"), JsonValue(true));
  EXPECT_EQ(json_as_str(json_get(report, "name")), "mirevol-agent");
  EXPECT_EQ(json_as_str(json_get(report, "version")), "1.0.0");
  EXPECT_EQ(json_as_str(json_get(report, "platform")).value_or("").rfind("linux-", 0), 0u);
  std::vector<std::string> names;
  for (const JsonValue& c : json_get(report, "checks")->as_array()) {
    std::string name = *json_as_str(json_get(c, "name"));
    names.push_back(name);
    std::string status = *json_as_str(json_get(c, "status"));
    if (name == "llm" || name == "web") {
      EXPECT_EQ(status, "warn") << "a blank key is no key";
    }
    if (name == "formats") {
      EXPECT_EQ(json_as_str(json_get(c, "detail")), extract_capabilities().image
                                                        ? "支持 Markdown / TXT / HTML / PDF / DOCX / 图片 OCR"
                                                        : "支持 Markdown / TXT / HTML / PDF / DOCX");
    }
    if (name == "pdf") {
      EXPECT_EQ(status, "ok");
      EXPECT_EQ(json_as_str(json_get(c, "detail")), "内置 PDF 文本提取（Flate / ToUnicode / 中文），加密 PDF 需先解除密码");
    }
    if (name == "ocr") {
      EXPECT_EQ(status, "ok");
      EXPECT_EQ(json_as_str(json_get(c, "detail")), "可用引擎：tesseract；macOS 首次使用 Vision 会自动编译缓存");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"runtime", "formats", "mock", "llm", "web", "pdf", "docx", "ocr"}));

  auto configured = agent({"doctor"}, {"PATH=/nonexistent", "DEEPSEEK_API_KEY=sk-x", "DEEPSEEK_MODEL=m",
                                     "MIREVOL_LLM_CONCURRENCY=4"});
  ASSERT_EQ(configured.status, 0);
  EXPECT_NE(configured.out.find("  [ok] llm — DeepSeek 已配置：m @ https://api.deepseek.com；并发上限 4（"), std::string::npos)
      << configured.out;
  EXPECT_NE(configured.out.find("  [warn] ocr — 可用引擎：无可用 OCR 引擎（"), std::string::npos);
  EXPECT_EQ(configured.out.find("sk-x"), std::string::npos) << "the key is never printed";
}

}  // namespace
}  // namespace la
