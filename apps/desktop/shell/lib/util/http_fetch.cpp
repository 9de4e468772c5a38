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

std::vector<std::string> curl_fetch_argv(std::string_view url) {
  return {"curl", "-sSL", "--fail", "--max-time", "60", "-H", "User-Agent: Mirevol/1.0", "--globoff",
          std::string(url)};
}

Result<std::string> http_fetch_b64(std::string_view url, size_t max_body) {
  if (auto ok = check_fetch_url(url); !ok) return fail(ok.error());
  auto child = ChildProcess::start(ChildSpec{curl_fetch_argv(url), {}, {}, false, true, true});
  if (!child) return fail(kFetchNoCurlPrefix + child.error());
  std::string body;
  // Standard error is drained only so that curl never blocks on it; its text is not shown.
  const bool complete = read_child_output(
      *child,
      [&](std::string_view chunk) {
        if (chunk.size() > max_body - body.size()) return false;
        body.append(chunk);
        return true;
      },
      {});
  if (!complete) {
    child->kill(SIGKILL);
    child->wait();
    return fail(kFetchTooLargeText);
  }
  if (!child->wait().success()) return fail(kFetchFailedText);
  return b64_encode(body);
}

}  // namespace mirevol
