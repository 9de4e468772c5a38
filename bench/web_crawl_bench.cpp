// One web crawl in-process against a tools service given by its base address:
//   web_crawl_bench BASE_URL TOPIC PAGES
// Prints one JSON line: the crawl's wall time, the bytes the tools returned, the pages kept,
// the resident size just before the crawl and the peak after it (/proc/self/status).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/json.h"
#include "generate/settings.h"
#include "generate/web_collect.h"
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

int main(int argc, char** argv) {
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
