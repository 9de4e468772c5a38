#include "util/http_fetch.h"

#include <signal.h>

#include "util/base64.h"
#include "util/child_process.h"

namespace mirevol {

Status check_fetch_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail(kFetchSchemeText);
  if (url.size() > kMaxFetchUrlBytes) return fail(kFetchUrlTooLongText);
  return done();
}

std::vector<std::string> curl_argv(const FetchRequest& request) {
  std::vector<std::string> argv = {"curl", "-sSL"};
  if (request.fail_on_status) argv.push_back("--fail");
  argv.insert(argv.end(), {"--max-time", std::to_string(request.max_seconds), "-H", kFetchUserAgentHeader});
  for (const auto& header : request.headers) argv.insert(argv.end(), {"-H", header});
  if (request.output_file) {
    argv.insert(argv.end(), {"--max-filesize", std::to_string(request.max_body), "-o", request.output_file->string()});
  }
  argv.insert(argv.end(), {"--globoff", request.url});
  return argv;
}

Result<std::string> http_fetch(const FetchRequest& request, const FetchTexts& texts) {
  auto child = ChildProcess::start(ChildSpec{curl_argv(request), {}, {}, false, true, true});
  if (!child) {
    return fail(texts.no_curl_prefix.empty() ? std::string(texts.failed)
                                             : std::string(texts.no_curl_prefix) + child.error());
  }
  std::string body;
  // A body past the bound stops the transfer at once, whatever size the server declared.
  // Standard error is drained only so that curl never blocks on it; its text is not shown.
  const bool whole = read_child_output(
      *child,
      [&](std::string_view chunk) {
        if (chunk.size() > request.max_body - body.size()) return false;
        body.append(chunk);
        return true;
      },
      {});
  if (!whole) {
    child->kill(SIGKILL);
    child->wait();
    return fail(std::string(texts.too_large));
  }
  if (!child->wait().success()) return fail(std::string(texts.failed));
  return body;
}

Result<std::string> http_fetch_b64(std::string_view url, size_t max_body) {
  if (auto ok = check_fetch_url(url); !ok) return fail(ok.error());
  auto body = http_fetch({.url = std::string(url), .max_body = max_body},
                         {.failed = kFetchFailedText, .too_large = kFetchTooLargeText, .no_curl_prefix = kFetchNoCurlPrefix});
  if (!body) return fail(body.error());
  return b64_encode(*body);
}

}  // namespace mirevol
