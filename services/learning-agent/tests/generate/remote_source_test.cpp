// Web addresses as sources, against the scripted fake as the origin: redirects by hand, the
// statuses' messages, credentials only where they belong, and the download read by its type
// from a temporary file that never stays behind.
#include "generate/remote_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"
#include "support/package_fixture.h"
#include "support/pdf_writer.h"
#include "support/scoped_env.h"

namespace la {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Expected for both 401 and 403, where the learner can help by supplying credentials.
constexpr const char* kLoginHint = "在创建页展开「地址需要登录凭证」，填写 Token / Cookie 后重试";

std::string notes_text() { return "# 标题\n\n" + std::string(30, 'n') + " 进程与线程的区别在于资源与调度。\n"; }

// An empty host list limits the token to the host of the first address. A list replaces that
// default instead of adding to it.
SourceAuth bearer(std::vector<std::string> hosts = {}) {
  SourceAuth a;
  a.kind = "bearer";
  a.token = "tok-91c2";
  a.hosts = std::move(hosts);
  return a;
}

// Requests in the order they arrived, so a comparison shows the hops taken as well as the
// addresses.
std::vector<std::string> paths_of(const FakeDeepseek& fake) {
  std::vector<std::string> out;
  for (const JsonValue& r : fake.requests()) out.push_back(json_text(r, "method") + " " + json_text(r, "path"));
  return out;
}

// Every fetch here runs with TMPDIR on a folder of its own, which must stay free of downloads.
class RemoteSource : public ::testing::Test {
 protected:
  // Counts names that begin with the download prefix; rfind with position 0 can only match at the
  // start. Other files in the folder do not matter.
  std::size_t leftovers() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_.path())) n += e.path().filename().string().rfind("mirevol-remote-", 0) == 0;
    return n;
  }
  // TMPDIR has to stay set for the whole call, so the guard is a named local and not a temporary.
  // Settings are read at the moment of the call, which lets a test change settings_ between two
  // fetches.
  AgentResult<SourceDocument> fetch(const std::string& address) {
    ScopedEnv tmpdir("TMPDIR", tmp_.path().c_str());
    return fetch_remote_source(address, settings_);
  }
  // Runs after each test of this fixture, also when an assertion ended it early, and before tmp_
  // is destroyed. Failed downloads are therefore checked for leftovers without a line in the test.
  void TearDown() override { EXPECT_EQ(leftovers(), 0u) << "a mirevol-remote-* file stayed in TMPDIR"; }

  ScratchDir tmp_{"remote-tmp"};
  AgentSettings settings_;
};

TEST_F(RemoteSource, RedirectsAreFollowedOneHopAtATime) {
  // A relative Location is resolved against the address that sent it: "dir/x" from /a is /dir/x,
  // and "../b/final.md" from /dir/x is /b/final.md once the spaces around it are trimmed.
  std::vector<JsonValue> rules = {
      fake_rule("/start", "", {redirect_to(302, "/a")}),
      fake_rule("/a", "", {redirect_to(301, "dir/x")}),
      fake_rule("/dir/x", "", {redirect_to(307, " ../b/final.md ")}),
      fake_rule("/b/final.md", "", {served("text/markdown; charset=utf-8", notes_text())}),
      fake_rule("/nolocation", "", {{302, {}, ""}}),
  };
  // This chain never answers with a page. The f chain redirects five times and answers at /f6, so
  // the two sit on either side of the limit.
  for (int i = 1; i <= 7; ++i) rules.push_back(fake_rule("/r" + std::to_string(i), "", {redirect_to(302, "/r" + std::to_string(i + 1))}));
  for (int i = 1; i <= 5; ++i) rules.push_back(fake_rule("/f" + std::to_string(i), "", {redirect_to(308, "/f" + std::to_string(i + 1))}));
  rules.push_back(fake_rule("/f6", "", {served("text/plain", notes_text())}));
  FakeDeepseek fake(fake_script(rules));
  const std::string origin = fake.base_url();

  auto doc = fetch(origin + "/start");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->kind, "markdown");
  // Named after the last address reached, not after /start.
  EXPECT_EQ(doc->title, "final");
  EXPECT_EQ(doc->method, "http");
  EXPECT_EQ(doc->bytes, notes_text().size());
  EXPECT_NE(doc->text.find("进程与线程的区别"), std::string::npos);
  EXPECT_EQ(paths_of(fake), (std::vector<std::string>{"GET /start", "GET /a", "GET /dir/x", "GET /b/final.md"}));

  auto five = fetch(origin + "/f1");
  ASSERT_TRUE(five) << "five redirects and the sixth request answers: " << five.error().message;

  // Too many redirects and a missing Location share one error, so only the number of requests
  // tells them apart: the first request plus five hops for /r1, a single one for /nolocation.
  for (const std::string path : {"/r1", "/nolocation"}) {
    // The fake's log grows over all fetches in this test, hence the difference and not the total.
    const std::size_t before = fake.requests().size();
    auto failed = fetch(origin + path);
    ASSERT_FALSE(failed) << path;
    EXPECT_EQ(failed.error().code, "LA006") << path;
    EXPECT_EQ(failed.error().message, "重定向次数过多或缺少跳转地址") << path;
    EXPECT_EQ(failed.error().hint, "改用最终地址重试") << path;
    EXPECT_EQ(fake.requests().size() - before, path == "/r1" ? 6u : 1u) << path;
  }
}

TEST_F(RemoteSource, FailuresOnATable) {
  FakeDeepseek fake(fake_script({
      fake_rule("/private", "", {{401, {}, "no"}}),
      fake_rule("/forbidden", "", {{403, {}, "no"}}),
      fake_rule("/missing", "", {{404, {}, "no"}}),
      fake_rule("/broken", "", {{502, {}, "no"}}),
      fake_rule("/empty", "", {served("text/html", "")}),
      fake_rule("/huge", "", {{200, {}, "", 5 * 1024 * 1024 + 1}}),
      fake_rule("/bad.pdf", "", {served("application/pdf", "%PDF-1.4 this is no PDF at all")}),
  }));
  const std::string o = fake.base_url();
  // Login failures and other HTTP errors carry a hint of their own. The remaining rows take the
  // general hint of their code. The /huge reply is one byte over 5120 KB, since 5 * 1024 * 1024
  // bytes is exactly that limit.
  struct Case {
    std::string address, code, message, hint;
  } cases[] = {
      {o + "/private", "LA005", "地址需要登录或凭证无效（HTTP 401）：" + o + "/private", kLoginHint},
      {o + "/forbidden", "LA005", "地址需要登录或凭证无效（HTTP 403）：" + o + "/forbidden", kLoginHint},
      {o + "/missing", "LA006", "抓取失败（HTTP 404）：" + o + "/missing", "确认地址可公开访问，或稍后重试"},
      {o + "/broken", "LA006", "抓取失败（HTTP 502）：" + o + "/broken", "确认地址可公开访问，或稍后重试"},
      {o + "/empty", "LA011", "页面内容为空：" + o + "/empty", std::string(error_hint("LA011"))},
      {o + "/huge", "LA006", "响应体超过 5120KB 上限", std::string(error_hint("LA006"))},
      {"ftp://127.0.0.1/x", "LA005", "只允许 http/https：ftp://127.0.0.1/x", std::string(error_hint("LA005"))},
  };
  for (const Case& c : cases) {
    auto got = fetch(c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error().code, c.code) << c.address;
    EXPECT_EQ(got.error().message, c.message) << c.address;
    EXPECT_EQ(got.error().hint, c.hint) << c.address;
  }
  // An extraction failure comes back as it is; the download is still removed (TearDown).
  auto bad = fetch(o + "/bad.pdf");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().code, "LA006");
}

// Builds the two parts this test needs for a Word file. The paragraph goes into the XML unescaped,
// so it must not contain "<" or "&". gtest's ASSERT macros need a function returning void, so a
// failed zip is noted with EXPECT_TRUE and an empty string is returned.
std::string docx_bytes(const std::string& paragraph) {
  auto zip = write_zip({{"[Content_Types].xml", "<Types/>"},
                        {"word/document.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
                             paragraph + "</w:t></w:r></w:p></w:body></w:document>"}});
  EXPECT_TRUE(zip.ok());
  return zip.ok() ? *zip : std::string();
}

TEST_F(RemoteSource, TheContentTypePicksTheReader) {
  FakeDeepseek fake(fake_script({
      fake_rule("/download", "", {served("application/pdf", make_pdf(PdfSpec(std::vector<std::vector<std::string>>{{"Remote PDF line", "第二行中文"}})))}),
      fake_rule("/files/report", "", {served("application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                             docx_bytes("远程文档的段落"))}),
      fake_rule("/page/", "", {served("text/html; charset=utf-8",
                                      "<html><head><title>页面自己的标题</title></head><body><p>网页正文</p></body></html>")}),
      fake_rule("/plain/notes.txt", "", {served("text/plain", "纯文本内容")}),
      fake_rule("/guess/notes.md", "", {served("application/octet-stream", "# 猜测\n\n按扩展名读取")}),
  }));
  const std::string o = fake.base_url();
  // /download and /files/report have no extension, so only the content type can pick their reader.
  // application/octet-stream says nothing about the format, and there the .md in the address
  // decides. A title inside the page wins over the address; otherwise the last path segment is
  // used without its extension.
  struct Case {
    std::string path, kind, title, text;
  } cases[] = {
      {"/download", "pdf", "download", "Remote PDF line"},
      {"/files/report", "docx", "report", "远程文档的段落"},
      {"/page/", "html", "页面自己的标题", "网页正文"},
      {"/plain/notes.txt", "text", "notes", "纯文本内容"},
      {"/guess/notes.md", "markdown", "notes", "按扩展名读取"},
  };
  for (const Case& c : cases) {
    auto doc = fetch(o + c.path);
    ASSERT_TRUE(doc) << c.path << ": " << doc.error().message;
    EXPECT_EQ(doc->kind, c.kind) << c.path;
    EXPECT_EQ(doc->title, c.title) << c.path;
    EXPECT_EQ(doc->method, "http") << c.path;
    EXPECT_NE(doc->text.find(c.text), std::string::npos) << c.path << ": " << doc->text;
  }
}

// A known content type beats the extension in the address, whatever its letter case or parameters.
// Without one the address decides: only the last dot of the last segment counts, so "dir.v2" gives
// nothing and "file.tar.gz" gives ".gz". Query and fragment are ignored, and the extension keeps
// its case. ".bin" stands in when none is usable, as with ".hidden" or "a.". If no name is left
// either, the title is the fixed "网络资料".
TEST(RemoteSourceNames, ExtensionAndTitleHintOnATable) {
  struct Case {
    const char* content_type;
    const char* address;
    const char* extension;
    const char* title;
  } cases[] = {
      {"application/pdf", "https://h/download", ".pdf", "download"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "https://h/a.bin", ".docx", "a"},
      {"Text/HTML; charset=UTF-8", "https://h/", ".html", "网络资料"},
      {"application/xhtml+xml", "https://h/x", ".html", "x"},
      {"text/markdown", "https://h/n.txt", ".md", "n"},
      {"text/plain", "https://h/n.md", ".txt", "n"},
      {"application/octet-stream", "https://h/file.tar.gz", ".gz", "file.tar"},
      {"", "https://h/report.backup", ".bin", "report"},
      {"", "https://h/docs/guide.PDF?x=1.y#z", ".PDF", "guide"},
      {"", "https://h/dir.v2/name", ".bin", "name"},
      {"", "https://h/.hidden", ".bin", "网络资料"},
      {"", "https://h/a.", ".bin", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_extension(c.content_type, c.address), c.extension) << c.address;
    EXPECT_EQ(remote_title_hint(c.address), c.title) << c.address;
  }
}

TEST(RemoteCredentials, HeadersByKind) {
  SourceAuth basic;
  basic.kind = "basic";
  basic.username = "学生";
  basic.password = "p w:d";
  SourceAuth cookie;
  cookie.kind = "cookie";
  cookie.cookie = "sid=1; lang=zh";
  SourceAuth header;
  header.kind = "header";
  header.header = "X-Api-Token";
  header.value = "v1";
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(credential_header(bearer()), (Pair{"Authorization", "Bearer tok-91c2"}));
  // Base64 of the UTF-8 bytes of "学生:p w:d". The first colon ends the user name, so the one in the
  // password stays as it is.
  EXPECT_EQ(credential_header(basic), (Pair{"Authorization", "Basic 5a2m55SfOnAgdzpk"}));
  EXPECT_EQ(credential_header(cookie), (Pair{"Cookie", "sid=1; lang=zh"}));
  EXPECT_EQ(credential_header(header), (Pair{"X-Api-Token", "v1"}));
}

// A listed host covers itself and its subdomains, split at a dot: "lib" covers "x.a.lib" but
// neither "xlib" nor "lib.org". With an empty list only the exact first host, here first.org, gets
// the credential, and its subdomains do not.
TEST(RemoteCredentials, ScopeByHostAndScheme) {
  struct Case {
    std::vector<std::string> hosts;
    const char* host;
    bool applies;
  } cases[] = {
      {{"lib"}, "lib", true},      {{"lib"}, "a.lib", true},      {{"lib"}, "x.a.lib", true},
      {{"lib"}, "xlib", false},    {{"lib"}, "lib.org", false},   {{"a.lib", "b.org"}, "b.org", true},
      {{}, "first.org", true},     {{}, "other.org", false},      {{}, "sub.first.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(credentials_apply(bearer(c.hosts), c.host, "first.org"), c.applies) << c.host;

  // The https leg: once a redirect went down to plain http, nothing is sent, on any host.
  const auto url = [](const char* s) { return parse_source_url(s).value(); };
  const SourceAuth listed = bearer({"lib"});
  // The scope remembers the hops, so redirect has to be called for each one before asking allows
  // about the new address. The order of the steps below is part of the test.
  CredentialScope scope(url("https://a.lib/start"));
  EXPECT_TRUE(scope.allows(listed, url("https://a.lib/start")));
  scope.redirect(url("https://a.lib/start"), url("https://b.lib/next"));
  EXPECT_TRUE(scope.allows(listed, url("https://b.lib/next")));
  scope.redirect(url("https://b.lib/next"), url("http://b.lib/plain"));
  EXPECT_FALSE(scope.allows(listed, url("http://b.lib/plain")));
  // Returning to https does not lift the block: the downgrade holds for the rest of the chain.
  scope.redirect(url("http://b.lib/plain"), url("https://b.lib/back"));
  EXPECT_FALSE(scope.allows(listed, url("https://b.lib/back")));
  // Starting on http, a hop to another http address is no downgrade, so the host list alone
  // decides.
  CredentialScope plain(url("http://a.lib/"));
  plain.redirect(url("http://a.lib/"), url("http://b.lib/"));
  EXPECT_TRUE(plain.allows(listed, url("http://b.lib/"))) << "the learner chose http from the start";
}

TEST_F(RemoteSource, TheHeaderReachesOnlyAllowedHosts) {
  const std::string body = notes_text();
  FakeDeepseek other(fake_script({fake_rule("/other.md", "", {served("text/markdown", body)})}));
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/other.md";
  FakeDeepseek first(fake_script({fake_rule("/start", "", {redirect_to(302, "/same")}),
                                  fake_rule("/same", "", {redirect_to(302, elsewhere)})}));

  settings_.source_auth = bearer();  // no list: the host the learner gave only
  ASSERT_TRUE(fetch(first.base_url() + "/start"));
  ASSERT_EQ(first.requests().size(), 2u);
  for (const JsonValue& r : first.requests()) EXPECT_EQ(request_header(r, "Authorization"), "Bearer tok-91c2");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(request_header(other.requests()[0], "Authorization"), "") << "another host through a redirect";

  // Now only the second host is listed. The host of the first address loses the credential,
  // because a list replaces the default.
  settings_.source_auth = bearer({"localhost"});
  ASSERT_TRUE(fetch(first.base_url() + "/start"));
  // The first fetch left entries 0 and 1 in this log and entry 0 in the other, so the second fetch
  // starts at 2 and 1.
  EXPECT_EQ(request_header(first.requests()[2], "Authorization"), "") << "127.0.0.1 is not listed";
  EXPECT_EQ(request_header(other.requests()[1], "Authorization"), "Bearer tok-91c2");
}

// A line break inside a header value would start a new header line, so the value is refused before
// any request goes out. Bearer and cookie credentials are both tried, as they fill different
// fields.
TEST_F(RemoteSource, CredentialsThatWouldBreakTheHeaderAreNeverSent) {
  FakeDeepseek fake(fake_script({fake_rule("/x", "", {served("text/plain", "正文")})}));
  SourceAuth cookie;
  cookie.kind = "cookie";
  // The length 3 is needed because a string built from a plain literal would end at the null
  // character and lose it.
  for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    SourceAuth a = bearer();
    a.token = bad;
    cookie.cookie = bad;
    for (const SourceAuth& auth : {a, cookie}) {
      settings_.source_auth = auth;
      auto got = fetch(fake.base_url() + "/x");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, "LA005");
      EXPECT_EQ(got.error().message, "LA_SOURCE_AUTH 的凭证含有换行或空字符，已拒绝发送");
      // The error text may name the setting but must not repeat the credential itself.
      EXPECT_EQ(got.error().message.find(bad), std::string::npos);
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace la
