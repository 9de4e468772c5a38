// The agent's client of the DeepSeek chat-completions service: one system and one user
// message per call, a JSON object asked for, retries with a growing pause, a larger
// max_tokens after a cut-off answer, and one repair call for an answer that does not parse.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "net/http.h"
#include "net/model_settings.h"
#include "net/prompt_text.h"

namespace la {

// The service's counters, snake_case for calls, retries, promptTokens, completionTokens and
// failures (the JSON names the result reports them under).
struct LlmUsage {
  std::uint64_t calls = 0;              // HTTP attempts, repair calls included
  std::uint64_t retries = 0;            // failed attempts counted as retries
  std::uint64_t prompt_tokens = 0;      // sum of usage.prompt_tokens
  std::uint64_t completion_tokens = 0;  // sum of usage.completion_tokens
  std::uint64_t failures = 0;           // calls that gave up after their attempts
};

void usage_add(LlmUsage& total, const LlmUsage& part);

// {calls, retries, promptTokens, completionTokens, failures}
JsonValue usage_to_json(const LlmUsage& usage);

// One per caller; never shared between threads.
struct LlmClient {
  ModelSettings settings;
  std::string user_agent;
  std::string provider;  // "deepseek:{model}"
  LlmUsage usage;
};

// Fails with ApiKeyMissing when the key is missing or blank.
AgentResult<LlmClient> llm_client_new(const ModelSettings& settings);

// The answer text of the first choice, as received.
AgentResult<std::string> chat_completion(LlmClient& client, std::string_view system, std::string_view user,
                                         std::uint64_t max_tokens, double temperature);

// Sends `user` as pretty JSON and parses the answer, with one repair call.
AgentResult<JsonValue> chat_json(LlmClient& client, std::string_view system, const JsonValue& user,
                                 std::uint64_t max_tokens, double temperature);
AgentResult<JsonValue> chat_json(LlmClient& client, std::string_view system, const PromptObject& user,
                                 std::uint64_t max_tokens, double temperature);

struct ChatJsonOutcome {
  AgentResult<JsonValue> result;
  LlmUsage usage;  // of the fresh client; zero when it could not be made
};

// chat_json on a fresh client, so that no client crosses threads.
ChatJsonOutcome chat_json_prompt(const ModelSettings& settings, std::string_view system, const JsonValue& user,
                                 std::uint64_t max_tokens, double temperature);
ChatJsonOutcome chat_json_prompt(const ModelSettings& settings, std::string_view system, const PromptObject& user,
                                 std::uint64_t max_tokens, double temperature);

// The calls above as steps, so that one thread can keep many of them in flight: while not
// finished(), wait pause(), send request() as http_send would (it must stay in place until its
// outcome is back) and hand the outcome to judge(). The blocking forms run exactly these steps.

// One call's attempts: retries with a growing pause, a larger max_tokens after a cut-off answer.
class ChatAttempts {
 public:
  // `body` is the request up to and with the user message's content.
  ChatAttempts(LlmClient& client, std::string body, std::uint64_t max_tokens, double temperature);
  std::chrono::milliseconds pause() const;
  const HttpRequest& request();  // counts the attempt
  // True once the call has its answer or has given up: see result().
  bool judge(AgentResult<HttpResponse> sent);
  AgentResult<std::string>& result() { return *result_; }
  const std::string& user_agent() const { return client_->user_agent; }
  const std::string& url() const { return url_; }

 private:
  LlmClient* client_;
  std::string body_;
  std::size_t head_size_;
  std::uint64_t attempts_;
  std::string url_;
  std::uint64_t max_tokens_;
  double temperature_;
  std::uint64_t n_ = 1;  // the attempt request() sends
  HttpRequest request_;
  std::optional<AgentError> pending_;
  std::optional<AgentResult<std::string>> result_;
};

// chat_json: the attempts, then one repair call for an answer that does not parse.
class ChatJsonCall {
 public:
  ChatJsonCall(LlmClient& client, std::string body, std::uint64_t max_tokens, double temperature);
  bool finished() const { return result_.has_value(); }
  std::chrono::milliseconds pause() const { return attempts_.pause(); }
  const HttpRequest& request() { return attempts_.request(); }
  const std::string& user_agent() const { return attempts_.user_agent(); }
  const std::string& url() const { return attempts_.url(); }
  void judge(AgentResult<HttpResponse> sent);
  AgentResult<JsonValue> take_result();

 private:
  LlmClient* client_;
  std::uint64_t max_tokens_;
  ChatAttempts attempts_;
  bool repairing_ = false;
  std::string first_;  // the answer that did not parse, once repairing
  std::optional<AgentResult<JsonValue>> result_;
};

// chat_json_prompt: a ChatJsonCall on a fresh client of its own.
class ChatJsonPrompt {
 public:
  ChatJsonPrompt(const ModelSettings& settings, std::string_view system, const JsonValue& user,
                 std::uint64_t max_tokens, double temperature);
  ChatJsonPrompt(const ModelSettings& settings, std::string_view system, const PromptObject& user,
                 std::uint64_t max_tokens, double temperature);
  bool finished() const { return !call_ || call_->finished(); }
  std::chrono::milliseconds pause() const { return call_->pause(); }
  const HttpRequest& request() { return call_->request(); }
  const std::string& user_agent() const { return call_->user_agent(); }
  const std::string& url() const { return call_->url(); }
  void judge(AgentResult<HttpResponse> sent) { call_->judge(std::move(sent)); }
  ChatJsonOutcome take();

 private:
  bool open(const ModelSettings& settings);

  std::unique_ptr<LlmClient> client_;  // in place for call_, which holds it
  std::optional<ChatJsonCall> call_;
  std::optional<AgentResult<JsonValue>> refused_;  // no client could be made
};

// The JSON inside a fenced or chatty answer: fence and "json" tag dropped, then the span from
// the first "{" to the last "}".
std::string strip_json_fences(std::string_view text);

// The key masked (redact_key) in every string of a value the service sent: model text and
// tool answers go into packages, reports and messages, so an echoed key must not.
void redact_strings(JsonValue& value, std::string_view key);

// ApiKeyMissing for a key that could not stand in the Authorization header as it is (a line
// break would add header lines of its own); the key itself is never shown.
AgentStatus check_key_header(std::string_view key);

// SourceNotAllowed unless a request to `base_url` keeps the key off the wire in the clear:
// https, or plain http to a loopback address; an address that does not parse, or one with
// user information, is refused. The messages show the address without user information.
AgentStatus check_key_transport(std::string_view base_url);

// The pause after failed attempt n (n = 0 counts as 1): 600 ms doubling, at most 8000 ms.
std::chrono::milliseconds retry_backoff(std::uint64_t attempt);

}  // namespace la
