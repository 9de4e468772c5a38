/*
 * Fetches an HTTP(S) address by running curl as a child process and collecting its standard
 * output. http_fetch builds the arguments with curl_argv, then takes the body chunk by chunk into
 * a string or the output file, counting bytes against the request's bound. A result counts only
 * once curl has also exited with success. http_fetch_b64 wraps this for one address, checking it
 * first and encoding the body afterwards.
 */
#include "util/http_fetch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "util/base64.h"
#include "util/child_process.h"
#include "util/unique_fd.h"

namespace mirevol {

namespace {

// A single write may take only part of the bytes, so the rest is retried until none is left. An
// interrupted call is repeated; any other failure, or a write of nothing, ends it with false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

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
  if (request.output_file) argv.insert(argv.end(), {"--max-filesize", std::to_string(request.max_body)});
  argv.insert(argv.end(), {"--globoff", request.url});
  return argv;
}

Result<std::string> http_fetch(const FetchRequest& request, const FetchTexts& texts) {
  const std::string failed(texts.failed);
  const UniqueFd file(request.output_file
                          ? ::open(request.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)
                          : -1);
  // Opening comes before curl starts, so a file that cannot be opened costs no request.
  if (request.output_file && !file) return fail(failed);
  auto child = ChildProcess::start(ChildSpec{curl_argv(request), {}, {}, false, true, true});
  if (!child) return fail(texts.no_curl_prefix.empty() ? failed : std::string(texts.no_curl_prefix) + child.error());
  std::string body;
  uint64_t received = 0;
  bool unwritten = false;
  // A body past the bound stops the transfer at once, whatever size the server declared.
  // Standard error is drained only so that curl never blocks on it; its text is not shown.
  const bool whole = read_child_output(
      *child,
      [&](std::string_view chunk) {
        // Subtracting avoids overflow, and received never exceeds max_body, so the difference
        // cannot wrap. With a bound of 10 and 8 received, a chunk of 2 passes and one of 3 stops
        // the reading.
        if (chunk.size() > request.max_body - received) return false;
        received += chunk.size();
        if (!file) {
          body.append(chunk);
        } else if (!write_all(file.get(), chunk)) {
          unwritten = true;
          return false;
        }
        return true;
      },
      {});
  if (!whole) {
    // Killed before the wait, which could otherwise last as long as the transfer curl is still
    // running.
    child->kill(SIGKILL);
    child->wait();
    return fail(unwritten ? failed : std::string(texts.too_large));
  }
  // Both streams ending does not prove success: a timeout or a broken transfer shows only in the
  // exit status, and the partial body is then dropped.
  if (!child->wait().success()) return fail(failed);
  return body;
}

Result<std::string> http_fetch_b64(std::string_view url, size_t max_body) {
  // http_fetch takes the address as given, so the scheme and length are checked before it.
  if (auto ok = check_fetch_url(url); !ok) return fail(ok.error());
  auto body = http_fetch({.url = std::string(url), .max_body = max_body},
                         {.failed = kFetchFailedText, .too_large = kFetchTooLargeText, .no_curl_prefix = kFetchNoCurlPrefix});
  if (!body) return fail(body.error());
  return b64_encode(*body);
}

}  // namespace mirevol
