/*
 * Sends one JSON call to a tool endpoint and turns whatever comes back into a parsed document or
 * one error. tools_client_new checks the key and base address before it fills a ToolsClient, and
 * deepseek_tool_post then relies on those checks and repeats none of them. Each attempt goes
 * through http_send and ends in a return or in an error kept in case it is the last. The retry and
 * byte counters are plain integers in the caller's client, so calls sharing a client must not
 * overlap.
 */
#include "net/tools_client.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/util.h"
#include "net/deepseek.h"
#include "net/http.h"

namespace la {
namespace {

// Replaces the request's 5 MB default. An answer past it makes http_send fail, so it is retried
// like a network failure.
constexpr std::uint64_t kMaxToolAnswerBytes = 8 * 1024 * 1024;
constexpr std::size_t kErrorBodyChars = 800;

// Without a target, 403 and 404 fall through to the general error, as do 400 or an unfollowed 302.
AgentError refused(std::uint16_t status, const HttpResponse& response, std::string_view target,
                   std::string_view key) {
  if (status == 401) return error_new(ErrorCode::ApiKeyMissing, "DeepSeek API Key 无效", "检查 DEEPSEEK_API_KEY 是否正确配置");
  if (status == 402)
    return error_new(ErrorCode::ApiKeyMissing, "DeepSeek 账户余额不足", "请前往 DeepSeek 开放平台充值后重试");
  if (status == 403 && !target.empty())
    return error_new(ErrorCode::SourceNotAllowed, "目标站点安全策略拒绝抓取：" + std::string(target),
                     "更换来源，或改用已授权的输入源");
  if (status == 404 && !target.empty())
    return error_coded(ErrorCode::NetworkFailed, "未能获取可用网页内容：" + std::string(target));
  JsonValue details = JsonValue::object();
  json_set(details, "status", static_cast<unsigned>(status));
  // Masked before the cut: a key straddling character 800 would otherwise leave a fragment that no
  // longer matches.
  json_set(details, "body", take_chars(redact_key(response_text(response), key), kErrorBodyChars));
  return error_with_details(
      error_coded(ErrorCode::ModelCallFailed, "DeepSeek 工具服务请求失败：HTTP " + std::to_string(status)),
      std::move(details));
}

}  // namespace

// Slashes go first so that "host/v1/" is recognised and stays "host/v1" instead of becoming
// "host/v1//v1".
std::string tools_base(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string base(base_url);
  if (!base.ends_with("/v1")) base += "/v1";
  return base;
}

AgentResult<ToolsClient> tools_client_new(const ModelSettings& settings, std::uint64_t crawl_timeout_ms) {
  if (trim(settings.api_key).empty())
    return fail(error_new(ErrorCode::ApiKeyMissing, "未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取",
                          "export DEEPSEEK_API_KEY=...，或加 --mock 使用离线确定性生成"));
  if (auto safe = check_key_header(settings.api_key); !safe) return fail(std::move(safe).error());
  // The same rule as the chat client's: the key never travels in the clear.
  if (auto safe = check_key_transport(settings.base_url); !safe) return fail(std::move(safe).error());
  ToolsClient c;
  c.base = tools_base(settings.base_url);
  c.api_key = settings.api_key;
  c.user_agent = settings.user_agent;
  c.timeout_ms = crawl_timeout_ms;
  // With 0 the loop in deepseek_tool_post would send nothing.
  c.attempts = std::max<std::uint64_t>(settings.retries, 1);
  return c;
}

AgentResult<JsonValue> deepseek_tool_post(ToolsClient& client, std::string_view path, const JsonValue& body,
                                          std::string_view target) {
  const std::string url = client.base + std::string(path);
  const std::string text = json_to_string(body, kJsonCompactInOrder);
  std::optional<AgentError> last;
  for (std::uint64_t n = 1; n <= client.attempts; ++n) {
    HttpRequest request = http_post_json_request(text);
    request.timeout_ms = client.timeout_ms;
    request.max_body_bytes = kMaxToolAnswerBytes;
    request.headers.emplace_back("Authorization", "Bearer " + client.api_key);
    request.secret = client.api_key;
    auto sent = http_send(client.user_agent, url, request);
    if (!sent) {
      last = std::move(sent).error();
    } else {
      const HttpResponse& response = sent.value();
      const std::uint16_t status = response.status;
      if (status >= 500 || status == 408 || status == 429) {
        last = error_new(ErrorCode::ModelCallFailed, "DeepSeek 工具服务暂时不可用：HTTP " + std::to_string(status),
                         "稍后重试；若持续失败请检查 DeepSeek 服务状态");
      } else if (status >= 200 && status <= 299) {
        // Counted before parsing, so a 2xx answer that is not JSON adds its bytes on each attempt.
        saturating_add(client.bytes, response.body.size());
        auto doc = json_parse(response.body);
        if (doc) {
          // Search hits and page text go into the crawl's report and the package.
          redact_strings(doc.value(), client.api_key);
          return std::move(doc).value();
        }
        last = error_coded(ErrorCode::ModelCallFailed,
                           "DeepSeek 工具服务返回非 JSON：" + redact_key(std::move(doc.error()), client.api_key));
      } else {
        // Repeating the same request is not tried for these statuses; the call ends on the first
        // one.
        return fail(refused(status, response, target, client.api_key));
      }
    }
    // Leaves before counting or sleeping: 3 failed attempts add 2 retries and sleep twice, for n =
    // 1 and 2.
    if (n == client.attempts) break;
    saturating_add(client.retries, 1);
    std::this_thread::sleep_for(retry_backoff(n));
  }
  // Reached with no error only when attempts is 0, since each pass that does not return sets one.
  if (!last) return fail(error_new(ErrorCode::ModelCallFailed, "DeepSeek 工具服务调用失败", "检查网络与 API Key"));
  return fail(std::move(*last));
}

}  // namespace la
