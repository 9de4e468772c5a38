// One web crawl in-process against a tools service given by its base address:
//   web_crawl_bench BASE_URL TOPIC PAGES
// Prints one JSON line: the crawl's wall time, the bytes the tools returned, the pages kept,
// the resident size just before the crawl and the peak after it (/proc/self/status).
//   web_crawl_bench replay BASE_URL REQUESTS.jsonl
// sends the logged requests ({path, body} per line, as the fake logs them) again, one after
// another through the same HTTP layer and nothing else, and prints {"seconds": …}: what the
// service and the road cost without the crawl's own work.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "generate/core/settings.h"
#include "generate/web/web_collect.h"
#include "generate/web/web_text.h"
#include "net/http.h"

namespace {

std::uint64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
  return 0;
}

}  // namespace

int replay(const std::string& base, const char* log) {
  std::ifstream in(log);
  std::vector<std::pair<std::string, std::string>> requests;
  for (std::string line; std::getline(in, line);) {
    auto v = la::json_parse(line);
    if (!v) continue;
    requests.emplace_back(la::json_text(*v, "path"), la::json_text(*v, "body"));
  }
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [path, body] : requests) {
    la::HttpRequest r = la::http_post_json_request(body);
    r.max_body_bytes = 8 * 1024 * 1024;
    r.headers.emplace_back("Authorization", "Bearer sk-bench");
    if (!la::http_send("bench", base + path, r)) return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"seconds\":%.6f,\"requests\":%zu}\n", seconds, requests.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "replay") {
    la::http_global_init();
    return replay(argv[2], argv[3]);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: web_crawl_bench BASE_URL TOPIC PAGES\n");
    return 2;
  }
  la::http_global_init();
  la::AgentSettings s;
  s.api_key = "sk-bench";
  s.base_url = argv[1];
  s.retries = 1;
  const std::uint64_t pages = std::stoull(argv[3]);

  // The first request and the first case mapping load libcurl's TLS code and ICU's data; that
  // is the program, not the crawl, so it is touched before the baseline is taken.
  (void)la::http_send(s.user_agent, std::string(argv[1]) + "/warm-up", la::http_get_request());
  (void)la::page_shingles("Warm-up ÄÖ 操作系统 İ");
  (void)la::page_relevance(la::topic_keywords(argv[2]), "", "Warm-up ÄÖ 操作系统");
  const std::uint64_t rss_before = status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto got = la::web_collect(argv[2], s, {}, pages, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t hwm_after = status_kb("VmHWM");
  if (!got) {
    std::fprintf(stderr, "[%s] %s\n", got.error().code.c_str(), got.error().message.c_str());
    return 1;
  }
  const la::JsonValue* bytes = la::json_get(*la::json_get(got->report, "tools"), "bytes");
  std::printf("{\"seconds\":%.6f,\"bytes\":%.0f,\"accepted\":%zu,\"rss_before_kb\":%llu,\"hwm_after_kb\":%llu}\n", seconds,
              bytes->as_number(), got->documents.size(), static_cast<unsigned long long>(rss_before),
              static_cast<unsigned long long>(hwm_after));
  return 0;
}
