// Web sources through the real binary: `extract` and `generate` with http addresses served
// by the scripted fake origin, and `generate --web` against the fake DeepSeek tools.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"
#include "support/package_fixture.h"
#include "support/pdf_writer.h"
#include "support/process.h"
#include "support/zlib_deflate.h"

namespace la {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The seed picks the filler, so two calls with the same seed give the same page. The tests lean on
// this: os_page(1) at two addresses makes a duplicate, while os_page(2) passes as a different page
// on the same topic.
std::string os_page(unsigned seed) { return "# 操作系统\n\n操作系统负责进程调度与内存管理。" + page_filler(seed, 600) + "\n"; }

// Runs the agent binary in one scratch folder and points TMPDIR at a second one. Keeping them
// apart lets leftovers() look for forgotten downloads without meeting the files a command is meant
// to write.
class WebSources : public ::testing::Test {
 protected:
  // The caller's env comes first and the fixture's own settings are appended to it. The binary's
  // path goes in front of args, so callers pass just the subcommand and its flags.
  ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), AGENT_BIN);
    ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.env = std::move(env);
    opts.env.push_back("TMPDIR=" + tmp_.path().string());
    opts.env.push_back("DEEPSEEK_RETRIES=1");
    opts.timeout_seconds = 60;
    return run_process(args, opts);
  }
  // Finds downloads by their name prefix; rfind with position 0 matches at the start of the name
  // and nowhere else. Directory order is unspecified, so callers compare the result with an empty
  // list.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
      if (e.path().filename().string().rfind("mirevol-remote-", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }
  ScratchDir dir_{"web-cli"};
  ScratchDir tmp_{"web-cli-tmp"};
};

// Uses EXPECT because ASSERT needs a function returning void. On bad JSON the caller gets a
// default JsonValue, which is why tests follow up with ASSERT_TRUE on a key before they
// dereference it.
JsonValue parsed(const ProcessResult& r) {
  auto v = json_parse(r.out);
  EXPECT_TRUE(v.ok()) << r.out << r.err;
  return v.ok() ? std::move(v).value() : JsonValue();
}

TEST_F(WebSources, ExtractAndGenerateReadWebAddresses) {
  FakeDeepseek origin(fake_script({
      fake_rule("/doc.pdf", "", {served("application/pdf", make_pdf(PdfSpec(std::vector<std::vector<std::string>>{{"Operating systems schedule processes", "操作系统的进程调度"}})))}),
      fake_rule("/notes", "", {served("text/markdown", os_page(1))}),
      fake_rule("/private", "", {{401, {}, "no"}}),
  }));
  const std::string o = origin.base_url();

  ProcessResult pdf = agent({"extract", "--source", o + "/doc.pdf", "--json"}, {});
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  const JsonValue doc = parsed(pdf);
  ASSERT_TRUE(json_get(doc, "sources")) << pdf.out;
  // This is a reference into doc, so doc has to stay alive as long as first is read.
  const JsonValue& first = json_get(doc, "sources")->as_array().at(0);
  EXPECT_EQ(json_text(first, "type"), "pdf");
  EXPECT_EQ(json_text(first, "method"), "http");
  // The PDF is built from page text alone, and the expected title is the last part of the address
  // without its extension.
  EXPECT_EQ(json_text(first, "title"), "doc");
  EXPECT_NE(json_text(first, "text").find("Operating systems schedule processes"), std::string::npos);
  EXPECT_NE(json_text(first, "text").find("操作系统的进程调度"), std::string::npos);

  ProcessResult denied = agent({"extract", "--source", o + "/private"}, {});
  EXPECT_EQ(denied.status, 1);
  // The whole of stderr is compared, so the code, the address, the hint line and the absence of
  // further output are all pinned.
  EXPECT_EQ(denied.err, "[LA005] 地址需要登录或凭证无效（HTTP 401）：" + o +
                            "/private\n提示：在创建页展开「地址需要登录凭证」，填写 Token / Cookie 后重试\n");

  ProcessResult gen = agent({"generate", "--mock", "--source", o + "/notes", "--topic", "操作系统", "--json"}, {"DEEPSEEK_API_KEY="});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const JsonValue generated = parsed(gen);
  ASSERT_TRUE(json_get(generated, "sources")) << gen.out;
  const JsonValue& src = json_get(generated, "sources")->as_array().at(0);
  EXPECT_EQ(json_text(src, "method"), "http");
  EXPECT_EQ(json_text(src, "type"), "markdown");
  // Checked after all three runs, so it covers the refused request as well as the two that
  // succeeded.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Four pages are fetched to fill --pages 2. The first is kept, its copy has the same body and is
// dropped as a duplicate, the cake page has nothing of the topic and scores 0%, and the last is
// kept.
TEST_F(WebSources, GenerateWebSearchesFetchesAndReports) {
  const std::string a = "https://a.org/os", copy = "https://b.org/copy", cake = "https://c.org/cake", d = "https://d.org/os";
  std::vector<JsonValue> rules = {
      search_rule("核心概念", {tool_json(search_json({{"操作系统概论", a, ""}, {"副本", copy, ""}}))}),
      search_rule("教程", {tool_json(search_json({{"蛋糕", cake, ""}, {"操作系统教程", d, ""}, {"多余", "https://e.org/", ""}}))}),
      fetch_rule(a, {tool_json(page_json("操作系统概论", os_page(1)))}),
      fetch_rule(copy, {tool_json(page_json("副本", os_page(1)))}),
      fetch_rule(cake, {tool_json(page_json("蛋糕", page_filler(7, 600)))}),
      fetch_rule(d, {tool_json(page_json("操作系统教程", os_page(2)))}),
      fetch_rule("https://x.org/p", {tool_status(401)}),
      fake_rule("/deny/v1/tools/search", "", {tool_status(401)}),
      fake_rule("/deny/v1/tools/fetch", "", {tool_status(401)}),
  };
  FakeDeepseek tools(fake_script(rules));
  const std::vector<std::string> env = {"DEEPSEEK_API_KEY=sk-web-cli", "DEEPSEEK_BASE_URL=" + tools.base_url()};

  ProcessResult run = agent({"generate", "--mock", "--web", "--topic", "操作系统", "--pages", "2", "--json"}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  const JsonValue result = parsed(run);
  std::vector<std::string> bodies;
  // The fake logs fetches in the same list, so searches are picked out by path, in the order they
  // arrived.
  for (const JsonValue& r : tools.requests())
    if (json_text(r, "path") == "/v1/tools/search") bodies.push_back(json_text(r, "body"));
  // Bodies are compared as raw text, so a change in key order, count or query wording fails here
  // even if the JSON means the same.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"query":"操作系统 核心概念 原理","count":4,"need_content":false})",
                                              R"({"query":"操作系统 教程 基础知识","count":4,"need_content":false})"}));
  ASSERT_TRUE(json_get(result, "web")) << run.out;
  const JsonValue& web = *json_get(result, "web");
  EXPECT_EQ(json_get(*json_get(web, "search"), "attempts")->as_array().size(), 2u);
  // Both the order of the two entries and their exact messages are fixed. The duplicate's message
  // names the page it was compared with, which is the one that was kept.
  EXPECT_EQ(json_to_string(*json_get(web, "rejected")),
            R"([{"message":"与 https://a.org/os 内容重复度较高","reason":"duplicate","url":"https://b.org/copy"},)"
            R"({"message":"主题相关度 0%","reason":"low-relevance","url":"https://c.org/cake"}])");
  const JsonValue& counters = *json_get(web, "tools");
  EXPECT_EQ(json_to_string(*json_get(counters, "searchCalls")), "2");
  // The four are the kept, copied, cake and second kept pages. The fifth search result, e.org, has
  // no fetch rule and must not be asked for.
  EXPECT_EQ(json_to_string(*json_get(counters, "fetchCalls")), "4");
  EXPECT_EQ(json_to_string(*json_get(counters, "retries")), "0");
  // A floor, not an exact size: two kept pages with filler of 600 each must account for more than
  // 1200.
  EXPECT_GT(json_get(counters, "bytes")->as_number(), 2 * 600.0);
  std::vector<std::string> sources;
  for (const JsonValue& s : json_get(result, "sources")->as_array())
    sources.push_back(json_text(s, "title") + " " + json_text(s, "type") + " " + json_text(s, "method"));
  EXPECT_EQ(sources, (std::vector<std::string>{"操作系统概论 web deepseek-fetch", "操作系统教程 web deepseek-fetch"}));
  EXPECT_EQ(json_text(result, "mode"), "mock");

  // Seeds: no search at all; a 401 on one page only rejects it.
  const std::size_t before = tools.requests().size();
  // Same fake server, but the added path turns each tool call into /deny/v1/tools/..., which the
  // last two rules answer with 401. The plain env still reaches the working rules.
  const std::vector<std::string> deny_env = {"DEEPSEEK_API_KEY=sk-web-cli", "DEEPSEEK_BASE_URL=" + tools.base_url() + "/deny"};
  ProcessResult seeded = agent({"generate", "--mock", "--url", d, "--seed", "https://x.org/p", "--topic", "操作系统", "--force", "--json"}, env);
  ASSERT_EQ(seeded.status, 0) << seeded.err << seeded.out;
  const JsonValue seeded_result = parsed(seeded);
  ASSERT_TRUE(json_get(seeded_result, "web")) << seeded.out;
  const JsonValue seeded_web = *json_get(seeded_result, "web");
  // The key must be present and hold null: json_get's result is dereferenced, so a run without a
  // search still has to report the field.
  EXPECT_TRUE(json_get(seeded_web, "search")->is_null());
  EXPECT_EQ(json_to_string(*json_get(*json_get(seeded_web, "tools"), "searchCalls")), "0");
  EXPECT_EQ(json_to_string(*json_get(seeded_web, "rejected")),
            R"([{"message":"DeepSeek API Key 无效","reason":"LA007","url":"https://x.org/p"}])");
  // Starts at the count taken before the seeded run, because the log still holds the searches of
  // the first one.
  for (std::size_t i = before; i < tools.requests().size(); ++i)
    EXPECT_EQ(json_text(tools.requests()[i], "path"), "/v1/tools/fetch");

  // A 401 in the search ends the run; a blank key ends it before any request.
  ProcessResult denied = agent({"generate", "--mock", "--web", "--topic", "操作系统"}, deny_env);
  EXPECT_EQ(denied.status, 1);
  // Compares the first line alone, leaving a following hint free to change. With no newline, find
  // gives npos and substr returns the whole text.
  EXPECT_EQ(denied.err.substr(0, denied.err.find('\n')), "[LA007] DeepSeek API Key 无效");
  // Counted after the denied run, which did send a request, so an unchanged count later shows that
  // the blank key sent none.
  const std::size_t sent = tools.requests().size();
  ProcessResult blank = agent({"generate", "--mock", "--web", "--topic", "操作系统"},
                              {"DEEPSEEK_API_KEY= ", "DEEPSEEK_BASE_URL=" + tools.base_url()});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err.substr(0, blank.err.find('\n')), "[LA007] 未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取");
  EXPECT_EQ(tools.requests().size(), sent);
}

// A server that compresses although the agent asked for no encoding: the page is read as the
// page, not as 2 KB of binary "text".
TEST_F(WebSources, CompressedPagesAreDecoded) {
  const std::string page = "<html><head><title>调度</title></head><body><article><p>" + os_page(3) + "</p></article></body></html>";
  // Window bits of 31 are zlib's 15 plus 16, which asks for a gzip wrapper instead of a zlib one.
  // The /br body is really the plain page, so its refusal has to come from the Content-Encoding
  // header.
  FakeDeepseek origin(fake_script({
      fake_rule("/gz", "", {{200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, zlib_deflate(page, 9, Z_DEFAULT_STRATEGY, 31)}}),
      fake_rule("/br", "", {{200, {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}}, page}}),
  }));
  ProcessResult gz = agent({"extract", "--json", "--source", origin.base_url() + "/gz"}, {});
  ASSERT_EQ(gz.status, 0) << gz.err;
  const JsonValue doc = parsed(gz);
  ASSERT_TRUE(json_get(doc, "sources")) << gz.out;
  const JsonValue& source = json_get(doc, "sources")->as_array().at(0);
  EXPECT_EQ(json_text(source, "title"), "调度");
  EXPECT_NE(json_text(source, "text").find("操作系统负责进程调度与内存管理"), std::string::npos) << json_text(source, "text");
  // The size reported is that of the page after decompression, not of the gzip bytes that were
  // sent.
  EXPECT_EQ(json_get(source, "bytes")->as_number(), static_cast<double>(page.size()));

  ProcessResult br = agent({"extract", "--source", origin.base_url() + "/br"}, {});
  EXPECT_EQ(br.status, 1);
  EXPECT_EQ(br.err.substr(0, br.err.find('\n')), "[LA006] 响应使用了不支持的内容编码：br");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Pages in the encodings Chinese and Unicode pages come in, named by the Content-Type, the
// page's <meta> or a byte-order mark, read as the text they are; bytes that decode to mostly
// replacement marks are refused, not "extracted".
TEST_F(WebSources, PagesAreDecodedFromTheirDeclaredOrMarkedEncoding) {
  // GBK has no U+20000; GB18030 and UTF-16 (as a surrogate pair) have.
  const std::string words = "操作系统负责进程调度与内存管理。", rare = words + "𠀀字也在其中。";
  // The meta goes ahead of the title because the title is encoded text too and needs the declared
  // charset to be read.
  const auto page = [](const std::string& meta, const std::string& text) {
    return "<html><head>" + meta + "<title>调度</title></head><body><p>" + text + "</p></body></html>";
  };
  // Encoded by iconv, not by the converter under test.
  const auto encoded = [](const char* encoding, const std::string& text) {
    // iconv reads the UTF-8 text from a file and its stdout is the encoded result. Asked for
    // UTF-16LE or UTF-16BE by name it writes no byte-order mark, so the cases that want one put it
    // in front themselves.
    ScratchDir d("charset");
    spit(d.path() / "in", text);
    const ProcessResult r = run_process({"iconv", "-f", "UTF-8", "-t", encoding, (d.path() / "in").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string noise(20000, '\0');
  // A xorshift generator with a fixed start, so the noise is the same on every run. The start must
  // not be zero, since shifting and xoring zero gives zero for ever.
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* path;
    FakeAnswer answer;
    std::string type;  // empty: refused
    std::string text;
  };
  // In UTF-16 the rare character U+20000 is the pair D840 DC00, so a converter that handles single
  // units alone fails those cases. The last case is 17 letters in 34 bytes, every second one NUL:
  // each byte is valid ASCII, yet the text must be refused.
  const std::vector<Case> cases = {
      {"/gbk-header", served("text/html; charset=GBK", encoded("GBK", page("", words))), "html", words},
      {"/gb18030-header", served("text/html;charset=\"gb18030\"", encoded("GB18030", page("", rare))), "html", rare},
      {"/gb2312-meta", served("text/html", encoded("GBK", page("<meta charset=\"gb2312\">", words))), "html", words},
      {"/gb18030-http-equiv",
       served("text/html", encoded("GB18030", page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB18030\">", rare))),
       "html", rare},
      {"/utf16le-bom", served("text/html", "\xFF\xFE" + encoded("UTF-16LE", page("", rare))), "html", rare},
      // The mark outranks what the header says.
      {"/utf16be-bom-text", served("text/plain; charset=gbk", "\xFE\xFF" + encoded("UTF-16BE", rare)), "text", rare},
      {"/gbk-text", served("text/plain; charset=gbk", encoded("GBK", words)), "text", words},
      {"/random", served("text/plain; charset=utf-8", noise), "", ""},
      {"/utf16-no-mark", served("text/plain", encoded("UTF-16LE", "plain ASCII notes")), "", ""},
  };
  std::vector<JsonValue> rules;
  // The answer is copied into the rule, since the loop below still needs c.answer for the expected
  // size.
  for (const Case& c : cases) rules.push_back(fake_rule(c.path, "", {c.answer}));
  const std::string long_page = encoded("GBK", page("<meta charset=gbk>", os_page(1)));
  rules.push_back(fake_rule("/long-gbk", "", {served("text/html", long_page)}));
  FakeDeepseek origin(fake_script(std::move(rules)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ProcessResult r = agent({"extract", "--json", "--source", origin.base_url() + c.path}, {});
    if (c.type.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      // With --json the refusal is looked for on stdout, not on stderr as in the runs without it.
      EXPECT_NE(r.out.find("\"message\": \"内容大多无法解码，不是可读的文本"), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const JsonValue doc = parsed(r);
    ASSERT_TRUE(json_get(doc, "sources")) << r.out;
    const JsonValue& source = json_get(doc, "sources")->as_array().at(0);
    EXPECT_EQ(json_text(source, "type"), c.type);
    // A page this short is read whole, its title included.
    EXPECT_EQ(json_text(source, "text"), c.type == "html" ? "调度\n" + c.text : c.text);
    if (c.type == "html") EXPECT_EQ(json_text(source, "title"), "调度");
    // Counts bytes as served, before conversion to UTF-8. For /gbk-text the 16 characters are 32
    // bytes in GBK, although the extracted text takes 48 in UTF-8. A byte-order mark counts too.
    EXPECT_EQ(json_get(source, "bytes")->as_number(), static_cast<double>(c.answer.body.size()));
  }

  // Such a page failed generation with "0 字符"; now it makes a library from its words.
  ProcessResult gen = agent({"generate", "--mock", "--source", origin.base_url() + "/long-gbk", "--topic", "操作系统", "--json"},
                            {"DEEPSEEK_API_KEY="});
  ASSERT_EQ(gen.status, 0) << gen.err << gen.out;
  EXPECT_GT(json_get(json_get(parsed(gen), "sources")->as_array().at(0), "chars")->as_number(), 600.0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The desktop stops a run with SIGKILL, a terminal with SIGINT or SIGTERM: whenever that
// comes, the download (which may hold what the learner's credentials opened) is not left in
// the temporary folder.
TEST_F(WebSources, AStoppedRunLeavesNoDownloadBehind) {
  // The header holds NUL bytes, so its length is passed explicitly: 4 for the chunk length, 4 for
  // IHDR and 13 of data make 21. It describes a 16 by 16 image; what follows is padding, not real
  // image data.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 21) +
                          std::string(4000, 'p');
  FakeDeepseek origin(fake_script({
      fake_rule("/slow.pdf", "", {{200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4\n" + std::string(200000, ' '), 0, 0, 60000}}),
      fake_rule("/scan.png", "", {served("image/png", png)}),
  }));
  // A tesseract that says it runs, then waits to be stopped: the agent is then inside the
  // extraction, the download on disk before the mend.
  const fs::path ran = dir_.path() / "tesseract.pid";
  // The pid is written to a temporary name and then renamed, so once the file exists it is
  // complete and can be parsed. exec keeps the shell's pid, so the recorded number is that of the
  // sleep.
  spit(dir_.path() / "bin" / "tesseract", "#!/bin/sh\necho $$ > '" + ran.string() + ".tmp'\nmv '" + ran.string() + ".tmp' '" +
                                             ran.string() + "'\nexec sleep 120\n");
  fs::permissions(dir_.path() / "bin" / "tesseract", fs::perms::owner_all);

  struct Case {
    const char* phase;
    const char* path;
    int signal;
  };
  // SIGKILL cannot be caught, so those cases fail if cleanup depends on a signal handler or
  // destructor in the killed process.
  const std::vector<Case> cases = {
      {"downloading", "/slow.pdf", SIGKILL}, {"downloading", "/slow.pdf", SIGTERM},
      {"extracting", "/scan.png", SIGKILL},  {"extracting", "/scan.png", SIGTERM}, {"extracting", "/scan.png", SIGINT},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.phase) + " " + strsignal(c.signal);
    // A pid file left by an earlier case would make the wait below end at once, before this run's
    // tool has started.
    fs::remove(ran);
    // The request log grows over all cases, so a new request shows as a count above this one.
    const std::size_t asked = origin.requests().size();
    ProcessOptions opts;
    opts.cwd = dir_.path().string();
    // Does not go through agent(), which waits for the end; here the process must be signalled
    // while it runs. The scratch bin folder comes first in PATH so that the fake tesseract is
    // found before an installed one.
    opts.env = {"TMPDIR=" + tmp_.path().string(), "LA_OCR_CACHE_DIR=" + (dir_.path() / "cache").string(),
                "PATH=" + (dir_.path() / "bin").string() + ":/usr/bin:/bin"};
    const int pid = start_process({AGENT_BIN, "extract", "--source", origin.base_url() + c.path}, opts);
    // Until the fake has the request (logged as the answer starts to go out), or the tool runs.
    bool reached = false;
    // At most 6000 tries of 10 ms, so about 60 seconds before the case gives up.
    for (int tries = 0; tries < 6000 && !reached; ++tries) {
      reached = std::string(c.phase) == "downloading" ? origin.requests().size() > asked : fs::exists(ran);
      if (!reached) usleep(10000);
    }
    ASSERT_TRUE(reached) << label;
    ::kill(pid, c.signal);
    // The shell's convention for death by signal: 137 for SIGKILL, 143 for SIGTERM, 130 for
    // SIGINT. Waiting also comes before the check for leftovers, so the agent has ended by then.
    EXPECT_EQ(wait_process(pid), 128 + c.signal) << label;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << label;
    // The fake tool may outlive the agent and would sleep for up to two minutes, so it is ended by
    // its recorded pid.
    if (fs::exists(ran)) ::kill(std::stoi(slurp(ran)), SIGKILL);
    // Clears what a failed case left, so the next one is judged on its own files.
    for (const std::string& name : leftovers()) fs::remove(tmp_.path() / name);
  }
}

}  // namespace
}  // namespace la
