#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "archive/gzip.h"
#include "base/env.h"
#include "base/utf8.h"
#include "base/util.h"
#include "net/url.h"

namespace la {
namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr std::uint64_t kMinTimeoutMs = 1000;
constexpr const char* kLoopback = "localhost,127.0.0.1,::1";
constexpr const char* kNetworkHint = "检查网络连通性；可降低抓取页数或稍后重试";

struct Transfer {
  HttpResponse response;
  std::string content_encoding;  // of the last response; the agent asks for none
  std::uint64_t cap = 0;
  bool over_cap = false;
};

// Aborts the transfer the moment the body would pass the cap, so a huge answer is never
// held in memory.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->response.body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// Header lines of the last response only: an interim "100 Continue" starts over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    t->response.content_type.clear();
    t->response.location.clear();
    t->content_encoding.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = ascii_lower(trim(line.substr(0, colon)));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-type") t->response.content_type = std::string(value);
  else if (name == "location") t->response.location = std::string(value);
  else if (name == "content-encoding") t->content_encoding = ascii_lower(value);
  return n;
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string over_cap_text(std::uint64_t cap) { return "响应体超过 " + std::to_string(cap / 1024) + "KB 上限"; }

// A body sent compressed although none was asked for, decoded by the agent's own inflater with
// the cap applied to what comes out: a few KB of gzip could otherwise stand for gigabytes.
// Encodings other than gzip and deflate (and chains of them) are refused, never read as text.
AgentStatus decode_body(Transfer& t, std::uint64_t cap, std::string_view secret) {
  const std::string& encoding = t.content_encoding;
  // An empty body (a redirect, a 204) is empty in every encoding.
  if (encoding.empty() || encoding == "identity" || t.response.body.empty()) return ok_status();
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX));
  Result<std::string, InflateError> decoded = fail(InflateError{InflateFailure::end_of_data, ""});
  if (encoding == "gzip" || encoding == "x-gzip") decoded = gunzip(t.response.body, limit);
  else if (encoding == "deflate") decoded = inflate_zlib_or_raw(t.response.body, limit);
  else return fail(error_coded(ErrorCode::NetworkFailed, "响应使用了不支持的内容编码：" + redact_key(encoding, secret)));
  if (!decoded) {
    if (decoded.error().kind == InflateFailure::output_limit) return fail(error_coded(ErrorCode::NetworkFailed, over_cap_text(cap)));
    return fail(error_coded(ErrorCode::NetworkFailed, "读取响应失败：" + encoding + " 解压失败（" + decoded.error().message + "）"));
  }
  t.response.body = std::move(decoded).value();
  return ok_status();
}

std::string user_no_proxy() {
  // The order libcurl itself reads them in.
  if (auto v = read_env("no_proxy")) return *v;
  return read_env("NO_PROXY").value_or("");
}

}  // namespace

HttpRequest http_get_request() { return HttpRequest{}; }

HttpRequest http_post_json_request(std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.accept = "application/json";
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string redact_key(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

bool header_value_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::string no_proxy_list(std::string_view user) {
  const std::string_view list = trim(user);
  if (list == "*") return "*";
  if (list.empty()) return kLoopback;
  return std::string(kLoopback) + "," + std::string(list);
}

namespace {

// One request's handle and what libcurl writes into while it runs; it stays put in memory,
// since libcurl holds pointers to its parts until the transfer ends.
struct Exchange {
  std::unique_ptr<CURL, CurlFree> handle;
  std::unique_ptr<curl_slist, CurlFree> header_list;
  Transfer t;
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string url_text;
  std::string no_proxy;
  std::string secret;
  std::uint64_t max_body_bytes = 0;
};

// Loopback is this machine: a proxy would reach its own loopback instead, and a plain-http
// request admitted only because it stays here (one with the key) would reach the proxy in
// the clear. libcurl's own no-proxy default knows only three of its spellings.
bool stays_on_this_machine(std::string_view url) {
  auto parsed = parse_source_url(url);
  return parsed && is_loopback_host(*parsed);
}

// The handle set up for `request`, the same whether it is run alone or beside others.
AgentStatus prepare_exchange(Exchange& x, std::string_view user_agent, std::string_view url, const HttpRequest& request) {
  x.handle.reset(curl_easy_init());
  if (!x.handle) return fail(error_new(ErrorCode::NetworkFailed, "网络请求失败：curl_easy_init", kNetworkHint));
  CURL* h = x.handle.get();

  // Each line is built in one buffer and copied by curl_slist_append.
  std::string line;
  auto add_line = [&](const char* text) {
    curl_slist* grown = curl_slist_append(x.header_list.get(), text);
    if (!grown) return false;
    x.header_list.release();
    x.header_list.reset(grown);
    return true;
  };
  auto add_header = [&](std::string_view name, std::string_view value) {
    line.assign(name).append(": ").append(value);
    return add_line(line.c_str());
  };
  // A line break in a value would end the header line and start one of the value's own.
  auto unsafe = [](std::string_view name) {
    return fail(error_new(ErrorCode::SourceNotAllowed, "请求头 " + std::string(name) + " 含有换行等控制字符，已拒绝发送",
                          "检查 LA_USER_AGENT、DEEPSEEK_API_KEY 与 LA_SOURCE_AUTH 的取值"));
  };
  if (!header_value_safe(user_agent)) return unsafe("User-Agent");
  if (!header_value_safe(request.accept)) return unsafe("Accept");
  if (!header_value_safe(request.content_type)) return unsafe("Content-Type");
  for (const auto& [name, value] : request.headers)
    if (!header_value_safe(name) || !header_value_safe(value)) return unsafe(name);

  bool added = add_header("User-Agent", user_agent) && add_header("Accept", request.accept) &&
               add_header("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8") &&
               (request.content_type.empty() || add_header("Content-Type", request.content_type));
  for (const auto& [name, value] : request.headers) added = added && add_header(name, value);
  // No "100-continue" round trip before a POST body.
  if (!added || !add_line("Expect:"))
    return fail(error_new(ErrorCode::NetworkFailed, "网络请求失败：out of memory", kNetworkHint));

  x.t.cap = request.max_body_bytes;
  x.max_body_bytes = request.max_body_bytes;
  x.url_text = std::string(url);
  x.no_proxy = no_proxy_list(user_no_proxy());
  x.secret = request.secret;

  curl_easy_setopt(h, CURLOPT_URL, x.url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(request.timeout_ms, kMinTimeoutMs)));
  curl_easy_setopt(h, CURLOPT_NOPROXY, x.no_proxy.c_str());
  // An empty proxy overrides every *_proxy variable.
  if (stays_on_this_machine(x.url_text)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.header_list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x.t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x.t);
  if (request.method == "POST") {
    // libcurl reads the body from this buffer during the transfer; it is not copied.
    const char* body = request.body ? request.body->data() : "";
    const std::size_t body_size = request.body ? request.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  return ok_status();
}

// What the ended transfer (`rc`) comes to.
AgentResult<HttpResponse> finish_exchange(Exchange& x, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(x.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (x.t.over_cap) return fail(error_coded(ErrorCode::NetworkFailed, over_cap_text(x.max_body_bytes)));
    // libcurl's text may quote what the other side sent.
    const std::string why =
        redact_key(x.error_text[0] ? std::string(x.error_text) : std::string(curl_easy_strerror(rc)), x.secret);
    // A status line arrived, so the failure came while reading what followed it.
    if (status > 0) return fail(error_coded(ErrorCode::NetworkFailed, "读取响应失败：" + why));
    return fail(error_new(ErrorCode::NetworkFailed, "网络请求失败：" + why, kNetworkHint));
  }
  x.t.response.status = static_cast<std::uint16_t>(status);
  if (auto decoded = decode_body(x.t, x.max_body_bytes, x.secret); !decoded) return fail(std::move(decoded).error());
  return std::move(x.t.response);
}

}  // namespace

AgentResult<HttpResponse> http_send(std::string_view user_agent, std::string_view url, const HttpRequest& request) {
  Exchange x;
  if (auto ready = prepare_exchange(x, user_agent, url, request); !ready) return fail(std::move(ready).error());
  return finish_exchange(x, curl_easy_perform(x.handle.get()));
}

struct HttpFanOut::Running {
  std::size_t id;
  Exchange exchange;
};

HttpFanOut::HttpFanOut() : multi_(curl_multi_init()) {
  // Each request on a connection of its own, as http_send makes it: no HTTP/2 streams
  // multiplexed onto another request's connection.
  if (multi_) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

HttpFanOut::~HttpFanOut() {
  for (auto& r : running_) curl_multi_remove_handle(multi_, r->exchange.handle.get());
  running_.clear();
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpFanOut::start(std::size_t id, std::string_view user_agent, std::string_view url, const HttpRequest& request) {
  auto r = std::make_unique<Running>();
  r->id = id;
  if (!multi_) {
    ended_.push_back({id, fail(error_new(ErrorCode::NetworkFailed, "网络请求失败：curl_multi_init", kNetworkHint))});
    return;
  }
  if (auto ready = prepare_exchange(r->exchange, user_agent, url, request); !ready) {
    ended_.push_back({id, fail(std::move(ready).error())});
    return;
  }
  if (const CURLMcode added = curl_multi_add_handle(multi_, r->exchange.handle.get()); added != CURLM_OK) {
    ended_.push_back({id, fail(error_new(ErrorCode::NetworkFailed, std::string("网络请求失败：") + curl_multi_strerror(added),
                                         kNetworkHint))});
    return;
  }
  running_.push_back(std::move(r));
  started_ = true;
}

std::size_t HttpFanOut::size() const { return running_.size() + ended_.size(); }

void HttpFanOut::collect() {
  started_ = false;
  int still = 0;
  curl_multi_perform(multi_, &still);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* h = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    curl_multi_remove_handle(multi_, h);
    auto at = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return r->exchange.handle.get() == h; });
    if (at == running_.end()) continue;
    ended_.push_back({(*at)->id, finish_exchange((*at)->exchange, rc)});
    running_.erase(at);
  }
}

std::vector<HttpFanOut::Ended> HttpFanOut::wait(std::chrono::milliseconds timeout) {
  if (ended_.empty() && !running_.empty()) {
    // A pass over the transfers costs a look at every socket: one is made before waiting only
    // when a request started since the last, so that it gets going.
    if (started_) collect();
    if (ended_.empty()) {
      const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
      curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
      collect();
    }
  }
  return std::exchange(ended_, {});
}

std::string response_text(const HttpResponse& response) { return utf8_lossy(response.body); }

std::string content_type_charset(std::string_view content_type) {
  for (std::size_t semicolon = content_type.find(';'); semicolon != std::string_view::npos;) {
    const std::size_t next = content_type.find(';', semicolon + 1);
    const std::string_view parameter = content_type.substr(semicolon + 1, next == std::string_view::npos ? next : next - semicolon - 1);
    semicolon = next;
    const std::size_t eq = parameter.find('=');
    if (eq == std::string_view::npos || ascii_lower(trim(parameter.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(parameter.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(trim(value));
  }
  return {};
}

}  // namespace la
