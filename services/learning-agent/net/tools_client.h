// The client of DeepSeek's search and fetch tools: POST JSON with the key as a bearer header,
// retried on a busy service, with its own mapping of HTTP statuses. Billed per call, so the
// counters say how many were made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "net/model_settings.h"

namespace la {

struct ToolsClient {
  std::string base;  // "…/v1"
  std::string api_key;
  std::string user_agent;
  std::uint64_t timeout_ms = 20000;  // the crawl time-out, not the chat one
  std::uint64_t attempts = 1;
  std::uint64_t retries = 0;  // +1 before every repeated attempt
  std::uint64_t bytes = 0;    // bodies of 2xx answers
};

// The base address with trailing "/" dropped and "/v1" added unless it ends with it.
std::string tools_base(std::string_view base_url);

// Fails with ApiKeyMissing for a blank key; nothing is sent then.
AgentResult<ToolsClient> tools_client_new(const ModelSettings& settings, std::uint64_t crawl_timeout_ms);

// `target` is the page address of a fetch, empty for a search; it names the page in the
// 403 and 404 messages.
AgentResult<JsonValue> deepseek_tool_post(ToolsClient& client, std::string_view path, const JsonValue& body,
                                          std::string_view target);

// Counters only grow; LA_MAX_PAGES has no upper bound, so they stop at the top instead of
// wrapping.
inline void saturating_add(std::uint64_t& counter, std::uint64_t n) {
  counter = counter > UINT64_MAX - n ? UINT64_MAX : counter + n;
}

}  // namespace la
