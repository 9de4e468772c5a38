#include "extract/mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "extract/ocr.h"
#include "archive/zip.h"
#include "base/hash.h"
#include "base/json.h"
#include "support/ci.h"
#include "support/package_fixture.h"
#include "support/image_headers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace la {
namespace {

namespace fs = std::filesystem;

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
  test::ScratchDir dir("extract");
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

test::ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env = {}, std::string cwd = {}) {
  args.insert(args.begin(), AGENT_BIN);
  test::ProcessOptions opts;
  opts.env = std::move(env);
  opts.cwd = std::move(cwd);
  return test::run_process(args, opts);
}

TEST(ExtractCommand, PrintsSourcesInOrderAsTextAndJson) {
  test::ScratchDir dir("extract");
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
  test::ScratchDir dir("extract");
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

// Word documents name their elements by namespace, whatever prefix (or none) they bind it to,
// and may hold text as CDATA; a page's <template> is markup kept for scripts, not its text.
TEST(ExtractCommand, DocxElementsByNamespaceAndHtmlWithoutTemplates) {
  test::ScratchDir dir("extract-ns");
  const std::string main = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  struct Case {
    const char* name;
    std::string xml, text;
  };
  const std::vector<Case> cases = {
      {"prefix x", "<x:document xmlns:x=\"" + main + "\"><x:body><x:p><x:pPr><x:pStyle x:val=\"Heading2\"/></x:pPr>"
                   "<x:r><x:t>细胞结构</x:t></x:r></x:p><x:p><x:r><x:t>细胞膜控制物质进出</x:t></x:r></x:p></x:body></x:document>",
       "## 细胞结构\n细胞膜控制物质进出"},
      {"default namespace, w elsewhere",
       "<document xmlns=\"" + main + "\" xmlns:w=\"urn:other\"><body><p><r><t>线粒体</t><w:t>别的命名空间</w:t></r></p>"
       "<tbl><tr><tc><p><t>甲</t></p></tc><tc><p><t>乙</t></p></tc></tr></tbl></body></document>",
       "线粒体\n甲 | 乙"},
      {"CDATA and comments",
       "<w:document xmlns:w=\"" + main + "\"><w:body><w:p><w:r><w:t><![CDATA[a < b && c > d]]></w:t>"
       "<!-- <w:t>批注 > 隐藏</w:t> --><w:t xml:space=\"preserve\"> &amp; 完</w:t></w:r></w:p></w:body></w:document>",
       "a < b && c > d & 完"},
  };
  for (const Case& c : cases) {
    const fs::path docx = dir.write(std::string(c.name) + ".docx", write_zip({{"word/document.xml", c.xml}}).value());
    auto r = agent({"extract", "--source", docx.string(), "--json"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    auto doc = json_parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out;
    const JsonValue& source = json_get(doc.value(), "sources")->as_array().at(0);
    EXPECT_EQ(json_text(source, "text"), c.text) << c.name;
    EXPECT_EQ(json_get(source, "warnings")->as_array().size(), 0u) << c.name;
  }

  const std::string para = "光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，植物因此需要光照与水分。";
  const fs::path page = dir.write("page.html", "<html><body><template><p>模板里的句子不属于正文，脚本才用它。</p>"
                                               "<template><p>嵌套模板</p></template><p>仍在模板里</p></template><p>" +
                                                   para + "</p></body></html>");
  auto r = agent({"extract", "--source", page.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(para), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("模板"), std::string::npos) << r.out;
}

// Local files in a marked or declared encoding: decoded before their kind is sniffed, and
// counted by their own size.
TEST(ExtractCommand, LocalFilesInMarkedOrDeclaredEncodings) {
  test::ScratchDir dir("extract-encoding");
  const std::string words = "细胞膜控制物质进出细胞。";
  const auto encoded = [&](const char* encoding, const std::string& text) {
    const fs::path in = dir.write("in.txt", text);
    const test::ProcessResult r = test::run_process({"iconv", "-f", "UTF-8", "-t", encoding, in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  struct Case {
    const char* name;
    std::string bytes, type, text;
  };
  const std::vector<Case> cases = {
      {"notes.txt", "\xFF\xFE" + encoded("UTF-16LE", words), "text", words},
      {"notes", "\xFE\xFF" + encoded("UTF-16BE", "<!DOCTYPE html><title>细胞</title><p>" + words + "</p>"), "html",
       "细胞\n" + words},
      {"gbk.htm", encoded("GBK", "<meta charset=gbk><p>" + words + "</p>"), "html", words},
      {"marked.md", "\xEF\xBB\xBF# 细胞\n" + words, "markdown", "# 细胞\n" + words},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.write(c.name, c.bytes);
    auto r = agent({"extract", "--source", file.string(), "--json"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const JsonValue doc = json_parse(r.out).value();
    const JsonValue& source = json_get(doc, "sources")->as_array().at(0);
    EXPECT_EQ(json_text(source, "type"), c.type) << c.name;
    EXPECT_EQ(json_text(source, "text"), c.text) << c.name;
    EXPECT_EQ(json_get(source, "bytes")->as_number(), static_cast<double>(c.bytes.size())) << c.name;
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
  test::ScratchDir dir("extract");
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

// On Linux the advice names the packages that provide tesseract and its Chinese data, and a
// Swift compiler is no OCR engine.
TEST(DoctorCommand, OcrAdviceFitsThisPlatform) {
#ifdef __APPLE__
  GTEST_SKIP() << "Apple systems read images with Vision";
#endif
  test::ScratchDir dir("doctor");
  dir.write("bin/swiftc", "#!/bin/sh\n", fs::perms::owner_all);
  for (const std::string& bin : {dir.path().string(), (dir.path() / "bin").string()}) {
    auto r = agent({"doctor"}, {"PATH=" + bin, "DEEPSEEK_API_KEY="});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  [warn] ocr — 可用引擎：无可用 OCR 引擎（安装 tesseract 及其中文语言包（Debian / Ubuntu：sudo apt-get "
                         "install tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng））；macOS 首次使用 Vision 会自动编译缓存\n"),
              std::string::npos)
        << bin << "\n" << r.out;
    EXPECT_EQ(r.out.find("xcode-select"), std::string::npos) << r.out;
  }
}

// ---- Images, read by OCR ----------------------------------------------------------------

const std::string kFakePng = "\x89PNG\r\n\x1a\n not really pixels";

// A stand-in for tesseract in bin/ of the folder: it records its arguments, one per line, in
// argv.txt and then runs `body`.
fs::path fake_tesseract(const test::ScratchDir& dir, const std::string& body) {
  const fs::path log = dir.path() / "argv.txt";
  dir.write("bin/tesseract", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n" + body,
            fs::perms::owner_all);
  return log;
}

std::string fake_path(const test::ScratchDir& dir) { return "PATH=" + (dir.path() / "bin").string() + ":/usr/bin:/bin"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  return lines;
}

const JsonValue& first_source(const JsonValue& doc) { return json_get(doc, "sources")->as_array().at(0); }

std::vector<std::string> warnings_of(const JsonValue& source) {
  std::vector<std::string> out;
  for (const JsonValue& w : json_get(source, "warnings")->as_array()) out.emplace_back(w.as_string());
  return out;
}

TEST(ExtractImage, RunsTesseractWithItsExactArguments) {
  const std::string copy_name = "ocr-" + sha1_hex(kFakePng).substr(0, 12) + "-";
  struct Case {
    const char* name;
    std::vector<std::string> env;  // besides PATH; "@" stands for the scratch folder
    std::string cache;             // the copy's folder, relative to the scratch folder
    std::string langs;
  };
  const std::vector<Case> cases = {
      {"defaults", {"LA_OCR_CACHE_DIR=cache"}, "cache", "chi_sim+eng"},
      {"blank languages count as unset", {"LA_OCR_CACHE_DIR=cache", "LA_OCR_LANGS=  "}, "cache", "chi_sim+eng"},
      {"languages from the environment", {"LA_OCR_CACHE_DIR=cache", "LA_OCR_LANGS=eng"}, "cache", "eng"},
      // A relative folder is made absolute, so the copy can never read as an option.
      {"cache folder that looks like an option", {"LA_OCR_CACHE_DIR=-c"}, "-c", "chi_sim+eng"},
      // The shared temporary folder holds another user's "mirevol-agent" (made below): the
      // user's own cache folder is used, not that one.
      {"the user's cache folder by default", {"HOME=@/home", "XDG_CACHE_HOME=", "TMPDIR=@/tmp"}, "home/.cache/mirevol-agent",
       "chi_sim+eng"},
      {"XDG_CACHE_HOME", {"HOME=@/home", "XDG_CACHE_HOME=@/xdg", "TMPDIR=@/tmp"}, "xdg/mirevol-agent", "chi_sim+eng"},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir("extract");
    const fs::path seen = dir.path() / "seen.png";
    const fs::path log = fake_tesseract(dir, "cp \"$1\" '" + seen.string() + "'\nprintf '  光合作用 words \\n\\f'\n");
    const fs::path image = dir.write("Scan.PNG", kFakePng);
    const fs::path shared = dir.path() / "tmp" / "mirevol-agent";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(shared.c_str(), 54321, 54321), 0);
    }
    std::vector<std::string> env;
    for (std::string e : c.env) {
      if (const auto at = e.find('@'); at != std::string::npos) e.replace(at, 1, dir.path().string());
      env.push_back(e);
    }
    env.push_back(fake_path(dir));
    auto r = agent({"extract", "--json", "--source", image.string()}, env, dir.path().string());
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    const std::vector<std::string> argv = lines_of(test::slurp(log));
    ASSERT_EQ(argv.size(), 6u) << c.name;
    const fs::path copy = argv[0];
    EXPECT_EQ(copy.parent_path(), dir.path() / c.cache) << c.name;
    EXPECT_EQ(copy.filename().string().rfind(copy_name, 0), 0u) << copy;
    EXPECT_TRUE(copy.string().ends_with(".png")) << copy;
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"stdout", "-l", c.langs, "--psm", "6"}))
        << c.name;
    EXPECT_EQ(test::slurp(seen), kFakePng) << c.name;
    EXPECT_FALSE(fs::exists(copy)) << c.name << ": the copy is removed after use";

    auto doc = json_parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out;
    const JsonValue& source = first_source(doc.value());
    EXPECT_EQ(json_text(source, "title"), "Scan") << c.name;
    EXPECT_EQ(json_text(source, "type"), "image") << c.name;
    EXPECT_EQ(json_text(source, "method"), "tesseract") << c.name;
    EXPECT_EQ(json_get(source, "bytes")->as_number(), static_cast<double>(kFakePng.size())) << c.name;
    EXPECT_EQ(json_text(source, "text"), "光合作用 words") << c.name;
    EXPECT_EQ(warnings_of(source), std::vector<std::string>{"未启用 Vision OCR，当前使用 tesseract，置信度不可量化"})
        << c.name;
  }
}

TEST(ExtractImage, EmptyResultIsAWarningNotAFailure) {
  test::ScratchDir dir("extract");
  fake_tesseract(dir, "printf ' \\n\\f'\n");
  const fs::path image = dir.write("blank.png", kFakePng);
  auto r = agent({"extract", "--json", "--source", image.string()},
                 {fake_path(dir), "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const JsonValue doc = json_parse(r.out).value();
  const JsonValue& source = first_source(doc);
  EXPECT_EQ(json_text(source, "text"), "");
  EXPECT_EQ(warnings_of(source), (std::vector<std::string>{"未启用 Vision OCR，当前使用 tesseract，置信度不可量化",
                                                           "图片未识别出文字（可能是纯图形或分辨率过低）"}));
}

// Vision is for Apple systems: a Swift compiler elsewhere must not take the image away from
// tesseract.
TEST(ExtractImage, SwiftCompilerOnPathIsNoEngineHere) {
#ifdef __APPLE__
  GTEST_SKIP() << "Apple systems read images with Vision";
#endif
  test::ScratchDir dir("extract");
  fake_tesseract(dir, "echo words\n");
  const fs::path ran = dir.path() / "swiftc-ran";
  dir.write("bin/swiftc", "#!/bin/sh\ntouch '" + ran.string() + "'\nexit 1\n", fs::perms::owner_all);
  const fs::path image = dir.write("a.png", kFakePng);
  auto r = agent({"extract", "--json", "--source", image.string()},
                 {fake_path(dir), "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const JsonValue doc = json_parse(r.out).value();
  EXPECT_EQ(json_text(first_source(doc), "method"), "tesseract");
  EXPECT_FALSE(fs::exists(ran));
}

TEST(ExtractImage, Failures) {
  struct Case {
    const char* name;
    std::string tesseract;  // the fake's body; empty: no tesseract at all
    std::string err;
  };
  const std::string table_hint = "提示：检查文件是否损坏或编码是否为 UTF-8\n";
  const std::vector<Case> cases = {
      {"non-zero exit", "exit 3\n", "[LA003] tesseract OCR 失败（退出码 3）\n" + table_hint},
      // What the tool said is the one clue to a wrong language or a broken image.
      {"non-zero exit with its complaint", "echo 'noise' >&2\necho \"Failed loading language 'xx'\" >&2\nexit 1\n",
       "[LA003] tesseract OCR 失败（退出码 1）\n" + table_hint +
           "{\n  \"stderr\": \"noise\\nFailed loading language 'xx'\"\n}\n"},
      {"killed by a signal", "kill -KILL $$\n", "[LA003] tesseract OCR 失败（退出码 137）\n" + table_hint},
      {"no engine", "", "[LA003] 当前环境没有可用的 OCR 引擎\n提示：" + std::string(kOcrInstallAdvice) + "\n"},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir("extract");
    if (!c.tesseract.empty()) fake_tesseract(dir, c.tesseract);
    const fs::path image = dir.write("a.jpg", "\xFF\xD8\xFF\xE0 jpeg");
    // Without a fake, the search path must not reach the real tesseract either.
    const std::string path = c.tesseract.empty() ? "PATH=" + (dir.path() / "bin").string() : fake_path(dir);
    auto r = agent({"extract", "--source", image.string()}, {path, "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// tesseract sees only what it needs of the agent's environment, never the key or the source
// credentials, and runs with one OpenMP thread and a capped address space.
TEST(ExtractImage, TesseractGetsAMinimalEnvironmentAndLimits) {
  test::ScratchDir dir("extract");
  const fs::path env_log = dir.path() / "env.txt", limit_log = dir.path() / "limit.txt";
  fake_tesseract(dir, "env > '" + env_log.string() + "'\nulimit -v > '" + limit_log.string() + "'\necho words\n");
  const fs::path image = dir.write("a.png", kFakePng);
  auto r = agent({"extract", "--json", "--source", image.string()},
                 {fake_path(dir), "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string(), "LANG=C.UTF-8",
                  "TESSDATA_PREFIX=/opt/tessdata", "DEEPSEEK_API_KEY=sk-child-must-not-see",
                  R"(LA_SOURCE_AUTH={"type":"bearer","token":"tok-child-must-not-see"})", "SOME_SERVICE_TOKEN=other-secret",
                  "OMP_THREAD_LIMIT=8"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string env = test::slurp(env_log);
  // What the agent may pass on (the test's own HOME or TMPDIR among them), and PWD, the shell's own.
  const std::vector<std::string> allowed = {"PATH",        "HOME",      "TMPDIR",        "LANG",    "LANGUAGE",
                                            "LC_ALL",      "LC_CTYPE",  "LC_MESSAGES",   "TZ",      "TESSDATA_PREFIX",
                                            "DEVELOPER_DIR", "SDKROOT", "OMP_THREAD_LIMIT", "PWD"};
  for (const std::string& line : lines_of(env)) {
    const std::string name = line.substr(0, line.find('='));
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name << " reached tesseract";
  }
  for (const char* secret : {"must-not-see", "other-secret"}) EXPECT_EQ(env.find(secret), std::string::npos) << env;
  EXPECT_NE(env.find("OMP_THREAD_LIMIT=1\n"), std::string::npos) << env;
  EXPECT_NE(env.find("TESSDATA_PREFIX=/opt/tessdata\n"), std::string::npos) << env;
  EXPECT_EQ(test::slurp(limit_log), "2097152\n");  // KiB: 2 GiB
}

// The size a header announces is checked before any engine decodes the picture; a small file
// can stand for gigabytes of pixels.
TEST(ExtractImage, PicturesOverThePixelLimitAreRefusedBeforeOcr) {
  const std::string hint = "提示：请把图片缩小到 5000 万像素以内（例如 8000 × 6000）后重试\n";
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::string err;  // empty: tesseract runs
  };
  const std::vector<Case> cases = {
      {"a real PNG of 30000 x 30000", "huge.png", test::white_png(30000, 30000),
       "[LA003] 图片过大：30000 × 30000 像素，超过 OCR 上限 5000 万像素\n" + hint},
      {"at the limit", "edge.png", test::png_ihdr(10000, 5000), ""},
      {"one row past it", "over.png", test::png_ihdr(10000, 5001),
       "[LA003] 图片过大：10000 × 5001 像素，超过 OCR 上限 5000 万像素\n" + hint},
      {"JPEG", "big.jpg", test::jpeg_header(65535, 65535),
       "[LA003] 图片过大：65535 × 65535 像素，超过 OCR 上限 5000 万像素\n" + hint},
      {"GIF frame larger than its screen", "big.gif", test::gif_header(20000, 20000),
       "[LA003] 图片过大：20000 × 20000 像素，超过 OCR 上限 5000 万像素\n" + hint},
      {"WebP", "big.webp", test::webp_header(16384, 16384),
       "[LA003] 图片过大：16384 × 16384 像素，超过 OCR 上限 5000 万像素\n" + hint},
      {"BMP stored top down", "big.bmp", test::bmp_header(40000, 40000, true),
       "[LA003] 图片过大：40000 × 40000 像素，超过 OCR 上限 5000 万像素\n" + hint},
      // Whatever a header cannot tell is left to the engine and its memory cap.
      {"a header cut short", "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), ""},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir("extract");
    const fs::path ran = dir.path() / "ran";
    fake_tesseract(dir, "touch '" + ran.string() + "'\necho words\n");
    const fs::path image = dir.write(c.file, c.bytes);
    auto r = agent({"extract", "--source", image.string()}, {fake_path(dir), "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string()});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_TRUE(fs::exists(ran)) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, c.err) << c.name;
      EXPECT_FALSE(fs::exists(ran)) << c.name << ": tesseract ran";
    }
  }
}

TEST(ExtractImage, HangingTesseractIsKilledAtTheTimeLimit) {
  test::ScratchDir dir("extract");
  const fs::path pid_file = dir.path() / "sleep.pid";
  fake_tesseract(dir, "sleep 60 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  const fs::path image = dir.write("a.png", kFakePng);
  auto r = agent({"extract", "--source", image.string()},
                 {fake_path(dir), "LA_OCR_CACHE_DIR=" + (dir.path() / "cache").string(), "LA_OCR_TIMEOUT_SECONDS=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[LA003] tesseract 执行超时（1 秒）\n提示：检查文件是否损坏或编码是否为 UTF-8\n");
  const pid_t sleeper = static_cast<pid_t>(std::stol(test::slurp(pid_file)));
  // The agent has exited, so its orphaned group was reparented; only a zombie may remain.
  const auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    return !(stat && std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z");
  };
  EXPECT_TRUE(test::eventually(gone)) << "the tool's own child outlived the time limit";
}

// Real recognition: a page rendered here with a Chinese font, read by the installed tesseract.
class RealOcr : public ::testing::Test {
 protected:
  static constexpr const char* kFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  void SetUp() override {
    if (!program_on_path("tesseract")) NEEDS_IN_CI("tesseract");
    if (!program_on_path("convert")) NEEDS_IN_CI("ImageMagick's convert");
    if (!fs::exists(kFont)) NEEDS_IN_CI("the font " << kFont << " (fonts-wqy-microhei)");
    page_ = dir_.path() / "page.png";
    auto r = test::run_process({"convert", "-size", "1600x700", "xc:white", "-font", kFont, "-pointsize", "56",
                                "-fill", "black", "-annotate", "+60+120", "光合作用把光能转化为化学能",
                                "-annotate", "+60+240", "叶绿体是进行光合作用的场所", "-annotate", "+60+360",
                                "Photosynthesis needs chlorophyll", "-annotate", "+60+480",
                                "Mitochondria release energy", page_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // OpenMP's threads spin while they wait; on a busy machine that makes one page take ten
  // times as long, so the tests read with one thread.
  std::vector<std::string> env() const {
    // No time limit a loaded machine reaches: these tests are about what is read.
    return {"OMP_THREAD_LIMIT=1", "LA_OCR_TIMEOUT_SECONDS=86400", "LA_OCR_CACHE_DIR=" + (dir_.path() / "cache").string()};
  }
  test::ScratchDir dir_{"extract"};
  fs::path page_;
};

TEST_F(RealOcr, ExtractFindsTheWords) {
  auto r = agent({"extract", "--json", "--source", page_.string()}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  const JsonValue doc = json_parse(r.out).value();
  const JsonValue& source = first_source(doc);
  EXPECT_EQ(json_text(source, "method"), "tesseract");
  const std::string text = json_text(source, "text");
  for (const char* word : {"光合作用", "叶绿体", "Photosynthesis", "chlorophyll", "Mitochondria"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " missing from:\n" << text;
}

TEST_F(RealOcr, GenerateMakesQuestionsFromThePage) {
  const fs::path out = dir_.path() / "out";
  std::vector<std::string> e = env();
  e.push_back("DEEPSEEK_API_KEY=");
  e.push_back("LA_MIN_CONTENT_CHARS=40");  // one page carries less than the 400 a subject needs by default
  auto g = agent({"generate", "--mock", "--topic", "植物", "--source", page_.string(), "--out", out.string(), "--emit",
                  "app", "--app-dir", (out / "app").string(), "--quiet"},
                 e);
  ASSERT_EQ(g.status, 0) << g.err;
  const std::string bank = test::slurp(out / "app" / "data.js");
  EXPECT_NE(bank.find("叶绿体"), std::string::npos);
  EXPECT_NE(bank.find("Photosynthesis"), std::string::npos);
}

}  // namespace
}  // namespace la
