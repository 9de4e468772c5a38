// The one road of the agent's own network requests: a fresh client per request, fixed
// headers, bounded time and body, no redirects followed, http and https only. Every status
// comes back as a response for the caller to judge; only a failure to get one is an error.
// A request to this machine never goes through a proxy, and no header value can end its line.
// Requests go one at a time (http_send) or side by side on the calling thread (HttpFanOut).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace la {

struct HttpRequest {
  std::string method = "GET";  // "POST" or anything else for GET
  std::string accept = "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.1";
  std::string content_type;  // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::uint64_t timeout_ms = 20000;            // the whole request; never less than a second
  std::uint64_t max_body_bytes = 5 * 1024 * 1024;
  // A credential the request carries (the DeepSeek key): masked in whatever text of the
  // answer or the transfer an error of this layer repeats.
  std::string secret;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string content_type;  // empty when absent
  std::string location;      // empty when absent
  std::string body;          // bytes, at most max_body_bytes
};

HttpRequest http_get_request();
HttpRequest http_post_json_request(std::string body);

AgentResult<HttpResponse> http_send(std::string_view user_agent, std::string_view url, const HttpRequest& request);

// Requests sent side by side from one thread, each exactly as http_send sends it, so that many
// calls in flight need no thread each. Not for use from more than one thread.
class HttpFanOut {
 public:
  struct Ended {
    std::size_t id;
    AgentResult<HttpResponse> result;
  };

  HttpFanOut();
  ~HttpFanOut();
  HttpFanOut(const HttpFanOut&) = delete;
  HttpFanOut& operator=(const HttpFanOut&) = delete;

  // Starts sending `request`, which must stay as it is until its outcome is back; the outcome
  // comes out of wait() under `id`.
  void start(std::size_t id, std::string_view user_agent, std::string_view url, const HttpRequest& request);
  // Requests started whose outcome has not been handed out yet.
  std::size_t size() const;
  // The outcomes that are in, waiting up to `timeout` for one when none is.
  std::vector<Ended> wait(std::chrono::milliseconds timeout);

 private:
  struct Running;
  void collect();

  void* multi_;  // CURLM
  std::vector<std::unique_ptr<Running>> running_;
  std::vector<Ended> ended_;
  bool started_ = false;  // a request was started since the last pass over the transfers
};

// Every occurrence of `secret` in `text` replaced by "***": what another side sent back (an
// answer body, an echoed header) never carries a credential out. An empty secret masks nothing.
std::string redact_key(std::string text, std::string_view secret);

// Whether `value` may stand in a header line: no control character but the tab, so that no
// setting can end the line and write headers of its own.
bool header_value_safe(std::string_view value);

// The body as UTF-8, invalid sequences replaced by U+FFFD.
std::string response_text(const HttpResponse& response);

// The charset parameter of a Content-Type value ("text/html; charset=GBK" gives "GBK"), quotes
// removed; empty when there is none.
std::string content_type_charset(std::string_view content_type);

// Once in main, before any thread makes a request.
void http_global_init();

// What CURLOPT_NOPROXY gets: loopback never goes through a proxy, whatever the user's
// no_proxy / NO_PROXY (given here) says.
std::string no_proxy_list(std::string_view user_no_proxy);

}  // namespace la
