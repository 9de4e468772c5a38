// http_fetch_b64 against a loopback server: bodies, errors, redirects, the address checks, the
// body cap enforced during the transfer, and a missing curl.
#include "util/http_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fake_programs.h"
#include "loopback_http.h"
#include "shell_fixture.h"
#include "util/base64.h"

namespace mirevol {
namespace {

using shelltest::HttpAnswer;
using shelltest::LoopbackHttp;

HttpAnswer answer_for(const std::string& path) {
  if (path == "/ok") return {200, "", "hello"};
  if (path == "/empty") return {200, "", ""};
  if (path == "/missing") return {404, "", "<h1>not found page</h1>"};
  if (path == "/broken") return {500, "", "oops"};
  if (path == "/r1") return {302, "Location: /r2\r\n", ""};
  if (path == "/r2") return {301, "Location: /r3\r\n", ""};
  if (path == "/r3") return {200, "", "end of the chain"};
  if (path == "/1000") return {200, "", std::string(1000, 'a')};
  if (path == "/1001") return {200, "", std::string(1001, 'a')};
  if (path == "/endless") return {200, "", "", uint64_t(4) << 30};
  if (path == "/endless-64m") return {200, "", "", uint64_t(64) << 20};
  if (path.starts_with("/long")) return {200, "", "long"};
  return {200, "", "path " + path};
}

class FetchTest : public ::testing::Test {
 protected:
  LoopbackHttp server{answer_for};

  // Waits until the server has finished `n` connections (it may still be sending after the
  // client has gone).
  void wait_answered(int n) {
    ASSERT_TRUE(shelltest::eventually([&] { return server.answered() >= n; }))
        << server.answered() << " of " << n << " connections finished";
  }
};

TEST_F(FetchTest, BodiesAndStatuses) {
  struct Case {
    const char* path;
    bool ok;
    std::string answer;  // the base64 text when ok, else the error text
  };
  const std::vector<Case> cases = {
      {"/ok", true, "aGVsbG8="},
      {"/empty", true, ""},
      {"/missing", false, kFetchFailedText},
      {"/broken", false, kFetchFailedText},
      {"/r1", true, b64_encode("end of the chain")},
      {"/1000", true, b64_encode(std::string(1000, 'a'))},
  };
  for (const auto& c : cases) {
    const auto r = http_fetch_b64(server.url(c.path), 1000);
    ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.path;
  }
}

TEST_F(FetchTest, RedirectsAreFollowedToTheEndWithOurUserAgent) {
  ASSERT_TRUE(http_fetch_b64(server.url("/r1")).ok());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/r1");
  EXPECT_EQ(seen[1].path, "/r2");
  EXPECT_EQ(seen[2].path, "/r3");
  for (const auto& r : seen) EXPECT_NE(r.head.find("\r\nUser-Agent: Mirevol/1.0\r\n"), std::string::npos) << r.head;
}

TEST_F(FetchTest, BracketsAndBracesAreSentAsTheyAreNotExpanded) {
  const auto r = http_fetch_b64(server.url("/glob[1-2]{a,b}"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, b64_encode("path /glob[1-2]{a,b}"));
  ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchTest, AddressChecksComeBeforeAnyRequest) {
  const std::string base = server.url("/long");
  const std::string exact = base + std::string(kMaxFetchUrlBytes - base.size(), 'a');
  ASSERT_EQ(exact.size(), 2048u);
  struct Case {
    const char* what;
    std::string url;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"exactly 2048 bytes", exact, true, b64_encode("long")},
      {"2049 bytes", exact + "a", false, kFetchUrlTooLongText},
      {"2049 bytes counted in bytes, not characters", exact.substr(0, 2046) + "学", false, kFetchUrlTooLongText},
      {"upper-case scheme", "HTTPS://127.0.0.1/ok", false, kFetchSchemeText},
      {"mixed-case scheme", "Http://127.0.0.1/ok", false, kFetchSchemeText},
      {"another scheme", "ftp://127.0.0.1/ok", false, kFetchSchemeText},
      {"a file path", "/etc/passwd", false, kFetchSchemeText},
      {"no scheme at all", "", false, kFetchSchemeText},
      {"a long address with a wrong scheme", "file://" + std::string(3000, 'a'), false, kFetchSchemeText},
  };
  for (const auto& c : cases) {
    const auto r = http_fetch_b64(c.url);
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.what;
  }
  EXPECT_EQ(server.requests().size(), 1u) << "only the valid address reached the server";
}

TEST_F(FetchTest, ABodyOneByteOverTheCapIsRefused) {
  EXPECT_EQ(http_fetch_b64(server.url("/1001"), 1000).error(), kFetchTooLargeText);
}

// The third number of a /proc/sys file of three ("min default max").
uint64_t largest_of(const char* file) {
  std::ifstream in(file);
  uint64_t low = 0, usual = 0, most = 0;
  in >> low >> usual >> most;
  return most;
}

TEST_F(FetchTest, ABodyOverTheRealCapStopsTheTransferEarly) {
  // The server would send 4 GiB; curl is killed as soon as more than 256 MiB have arrived.
  const auto r = http_fetch_b64(server.url("/endless"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kFetchTooLargeText);
  ASSERT_NO_FATAL_FAILURE(wait_answered(1));
  EXPECT_TRUE(server.endless_cut_short()) << "the client closed the connection mid-body";
  EXPECT_GT(server.endless_sent(), kMaxFetchBodyBytes);
  // Past the cap the server can only have filled what lies between it and our reader, however
  // slowly that reader ran: the socket's buffers at the most TCP grows them to, curl's output
  // pipe, and a read's worth in curl and in us.
  const uint64_t between = largest_of("/proc/sys/net/ipv4/tcp_wmem") + largest_of("/proc/sys/net/ipv4/tcp_rmem");
  ASSERT_GT(between, 0u) << "the socket buffer limits are readable";
  EXPECT_LT(server.endless_sent(), kMaxFetchBodyBytes + between + (uint64_t(1) << 20))
      << "the body went on after the cap by " << (server.endless_sent() - kMaxFetchBodyBytes) << " bytes";
}

TEST_F(FetchTest, AnUnreachableServerIsANetworkFailure) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);  // nothing listens on that port now
  EXPECT_EQ(http_fetch_b64("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/").error(),
            kFetchFailedText);
}

TEST_F(FetchTest, WithoutCurlOnTheSearchPathTheSystemTextIsGiven) {
  shelltest::TempDir empty;
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  const auto r = http_fetch_b64(server.url("/ok"));
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(kFetchNoCurlPrefix) + std::strerror(ENOENT));
}

// A body for a file is written as it comes and held to the bound like any other, whether or not
// the server declares its size.
TEST_F(FetchTest, ABodyForAFileIsHeldToTheBound) {
  shelltest::TempDir dir;
  const auto file = dir.path() / "body";
  const struct {
    const char* path;
    uint64_t max_body;
    std::string error;  // empty when the body is written whole
  } kCases[] = {
      {"/1000", 1000, ""},
      {"/1001", 1000, "failed"},  // a declared size past the bound: refused before any byte
      {"/missing", 1000, "failed"},
      {"/endless-64m", 1 << 20, "too large"},  // no size declared: cut off at the bound
  };
  for (const auto& c : kCases) {
    shelltest::spit(file, "what the file held before");
    const auto r = http_fetch({.url = server.url(c.path), .max_body = c.max_body, .output_file = file},
                              {.failed = "failed", .too_large = "too large"});
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.path;
    if (r.ok()) {
      EXPECT_EQ(*r, "") << c.path;
      EXPECT_TRUE(shelltest::slurp(file) == std::string(1000, 'a'))
          << c.path << ": " << std::filesystem::file_size(file) << " bytes written";
    }
    EXPECT_LE(std::filesystem::file_size(file), c.max_body) << c.path;
  }
  wait_answered(4);
  EXPECT_TRUE(server.endless_cut_short()) << "the endless body was read to its end";
}

class FetchCommandTest : public shelltest::ShellTest {
 protected:
  LoopbackHttp server{answer_for};
};

TEST_F(FetchCommandTest, ThePageGetsTheBodyFromTheCommandsTask) {
  shelltest::expect_answer(route({{"cmd", "http_fetch_b64"}, {"args", {{"url", server.url("/ok")}}}}), true,
                         R"("aGVsbG8=")", "fetch");
  shelltest::expect_answer(route({{"cmd", "http_fetch_b64"}, {"args", {{"url", "HTTP://x"}}}}), false,
                         kFetchSchemeText, "scheme");
}

// The page passes a market file's declared size: the command downloads no more than that.
TEST_F(FetchCommandTest, StopsAtTheSizeThePageDeclares) {
  const auto fetch = [&](const std::string& path, uint32_t max) {
    return route({{"cmd", "http_fetch_b64"}, {"args", {{"url", server.url(path)}, {"maxBytes", max}}}});
  };
  EXPECT_EQ(fetch("/1001", 1001), json({{"ok", true}, {"value", b64_encode(std::string(1001, 'a'))}}));
  EXPECT_EQ(fetch("/1001", 1000), json({{"ok", false}, {"error", kFetchTooLargeText}}));
  EXPECT_EQ(fetch("/endless", 10), json({{"ok", false}, {"error", kFetchTooLargeText}}));
  ASSERT_TRUE(shelltest::eventually([&] { return server.answered() >= 3; }));
  EXPECT_TRUE(server.endless_cut_short());
  EXPECT_LT(server.endless_sent(), uint64_t(1) << 30) << "the transfer was stopped, not run to its end";
}

}  // namespace
}  // namespace mirevol
