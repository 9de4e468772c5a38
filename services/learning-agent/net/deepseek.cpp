#include "net/deepseek.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/util.h"
#include "net/http.h"
#include "net/prompt_text.h"
#include "net/url.h"

namespace la {
namespace {

constexpr std::uint64_t kMaxAnswerBytes = 8 * 1024 * 1024;
constexpr std::size_t kErrorBodyChars = 800;
constexpr std::size_t kRepairQuoteChars = 12000;
constexpr std::size_t kFailureQuoteChars = 1000;
constexpr std::uint64_t kMaxTokensCeiling = 8192;  // the doubling stops here; +2000 goes on
constexpr std::uint64_t kMaxTokensStep = 2000;

constexpr const char* kRepairSystem = "你是 JSON 修复器，只输出合法 JSON，不要任何解释或代码围栏。";

std::string chat_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/chat/completions";
}

// The body up to the user message's content, in the order the service documents, as the
// compact in-order writer would write the object. The caller appends the content as a JSON
// string and then finish_body's tail: the user message may be a long excerpt, not worth
// copying into a tree only to write it again.
std::string body_head(const LlmClient& client, std::string_view system, std::size_t content_room) {
  std::string body;
  body.reserve(system.size() + content_room + client.settings.model.size() + 192);
  body += R"({"model":)";
  json_write_string(body, client.settings.model);
  body += R"(,"messages":[{"role":"system","content":)";
  json_write_string(body, system);
  body += R"(},{"role":"user","content":)";
  return body;
}

// The request up to and with the user message's content, for a user message of plain text.
std::string text_body(const LlmClient& client, std::string_view system, std::string_view user) {
  std::string body = body_head(client, system, user.size() + user.size() / 8 + 2);
  json_write_string(body, user);
  return body;
}

// The members after the messages; only max_tokens changes between attempts.
void finish_body(std::string& body, std::uint64_t max_tokens, double temperature) {
  body += R"(}],"temperature":)";
  json_write_number(body, temperature);
  body += R"(,"max_tokens":)";
  json_write_number(body, static_cast<double>(max_tokens));
  body += R"(,"response_format":{"type":"json_object"},"stream":false})";
}

// Counters stop here rather than wrap: the largest whole number a JSON reader (a double)
// holds exactly, so the result never reports a count that was not reached.
constexpr std::uint64_t kMaxCount = (std::uint64_t{1} << 53) - 1;

void count_add(std::uint64_t& counter, std::uint64_t n) {
  const std::uint64_t room = kMaxCount - std::min(counter, kMaxCount);
  counter = n >= room ? kMaxCount : counter + n;
}

// A token count of the answer's usage; anything but a finite non-negative number counts 0
// (1e400 reads as infinity), and a count past the ceiling counts as the ceiling.
std::uint64_t token_count(const JsonValue* usage, std::string_view name) {
  const JsonValue* v = usage ? json_get(*usage, name) : nullptr;
  if (!v || !v->is_number() || !std::isfinite(v->as_number()) || !(v->as_number() >= 0)) return 0;
  const double whole = std::floor(v->as_number());
  if (whole >= static_cast<double>(kMaxCount)) return kMaxCount;
  return static_cast<std::uint64_t>(whole);
}

struct Answer {
  std::string content;
  std::string finish_reason;
};

Answer read_answer(const JsonValue& doc) {
  Answer a;
  const JsonValue* choices = json_get(doc, "choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return a;
  const JsonValue& first = choices->as_array().front();
  if (const JsonValue* message = json_get(first, "message"))
    a.content = json_as_str(json_get(*message, "content")).value_or("");
  a.finish_reason = json_as_str(json_get(first, "finish_reason")).value_or("");
  return a;
}

// The key is masked before the body is cut, so no piece of it stays at the cut.
AgentError refused_error(std::uint16_t status, const HttpResponse& response, std::string_view key) {
  AgentError e = error_coded(ErrorCode::ModelCallFailed, "DeepSeek 请求失败：HTTP " + std::to_string(status));
  if (status == 401) e.hint = "检查 DEEPSEEK_API_KEY 是否正确";
  JsonValue details = JsonValue::object();
  json_set(details, "status", static_cast<unsigned>(status));
  json_set(details, "body", take_chars(redact_key(response_text(response), key), kErrorBodyChars));
  return error_with_details(std::move(e), std::move(details));
}

Result<JsonValue, std::string> parse_answer(std::string_view answer) { return json_parse(strip_json_fences(answer)); }

}  // namespace

// Only what came from the service is masked, never the system's own texts around it: with a
// short key those would be rewritten too.
void redact_strings(JsonValue& value, std::string_view key) {
  if (key.empty()) return;
  std::vector<JsonValue*> todo{&value};
  while (!todo.empty()) {
    JsonValue* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (v->as_string().find(key) != std::string_view::npos) *v = JsonValue(redact_key(std::string(v->as_string()), key));
    } else if (v->is_array()) {
      for (JsonValue& item : v->as_array()) todo.push_back(&item);
    } else if (v->is_object()) {
      for (JsonMember& member : v->as_object()) todo.push_back(&member.value);
    }
  }
}

AgentStatus check_key_header(std::string_view key) {
  if (header_value_safe(key)) return ok_status();
  return fail(error_new(ErrorCode::ApiKeyMissing, "DEEPSEEK_API_KEY 含有换行等控制字符，已拒绝发送",
                        "重新填写 DEEPSEEK_API_KEY，只保留 Key 本身"));
}

// Plain http would put the key on the wire in the clear, so only this machine may be spoken
// to that way (a local relay, a test service). An address the parser refuses is refused here
// too: what it would connect to is then unknown. User information is refused, never
// forwarded: the HTTP client would send it as a second credential.
AgentStatus check_key_transport(std::string_view base_url) {
  constexpr const char* kHttpsHint = "把 DEEPSEEK_BASE_URL 改为 https:// 开头的地址";
  const std::string shown = url_without_userinfo(base_url);
  if (shown.size() != base_url.size())
    return fail(error_new(ErrorCode::SourceNotAllowed, "DEEPSEEK_BASE_URL 不得携带账号密码：" + shown,
                          "去掉地址中 @ 及其前面的账号密码"));
  auto url = parse_source_url(base_url);
  if (!url)
    return fail(error_new(ErrorCode::SourceNotAllowed, "DEEPSEEK_BASE_URL 不是可用的地址：" + shown, kHttpsHint));
  if (url->scheme == "https" || is_loopback_host(*url)) return ok_status();
  return fail(error_new(ErrorCode::SourceNotAllowed, "DEEPSEEK_BASE_URL 须使用 https（本机地址除外）：" + shown, kHttpsHint));
}

void usage_add(LlmUsage& total, const LlmUsage& part) {
  count_add(total.calls, part.calls);
  count_add(total.retries, part.retries);
  count_add(total.prompt_tokens, part.prompt_tokens);
  count_add(total.completion_tokens, part.completion_tokens);
  count_add(total.failures, part.failures);
}

JsonValue usage_to_json(const LlmUsage& usage) {
  JsonValue o = JsonValue::object();
  json_set(o, "calls", static_cast<unsigned long long>(usage.calls));
  json_set(o, "retries", static_cast<unsigned long long>(usage.retries));
  json_set(o, "promptTokens", static_cast<unsigned long long>(usage.prompt_tokens));
  json_set(o, "completionTokens", static_cast<unsigned long long>(usage.completion_tokens));
  json_set(o, "failures", static_cast<unsigned long long>(usage.failures));
  return o;
}

AgentResult<LlmClient> llm_client_new(const ModelSettings& settings) {
  if (trim(settings.api_key).empty())
    return fail(error_new(ErrorCode::ApiKeyMissing, "未配置 DEEPSEEK_API_KEY",
                          "export DEEPSEEK_API_KEY=...，或加 --mock 使用离线确定性生成"));
  if (auto safe = check_key_header(settings.api_key); !safe) return fail(std::move(safe).error());
  if (auto safe = check_key_transport(settings.base_url); !safe) return fail(std::move(safe).error());
  LlmClient client;
  client.settings = settings;
  client.user_agent = settings.user_agent;
  client.provider = "deepseek:" + settings.model;
  return client;
}

std::chrono::milliseconds retry_backoff(std::uint64_t attempt) {
  const std::uint64_t n = std::max<std::uint64_t>(attempt, 1);
  // 600 · 2^4 already passes the cap, so larger exponents need not be computed.
  const std::uint64_t ms = n > 5 ? 8000 : std::min<std::uint64_t>(600ull << (n - 1), 8000);
  return std::chrono::milliseconds(ms);
}

// `body` is the request up to and with the user message's content; each attempt adds the tail
// after it and sends the one buffer.
ChatAttempts::ChatAttempts(LlmClient& client, std::string body, std::uint64_t max_tokens, double temperature)
    : client_(&client),
      body_(std::move(body)),
      head_size_(body_.size()),
      attempts_(std::max<std::uint64_t>(client.settings.retries, 1)),
      url_(chat_url(client.settings.base_url)),
      max_tokens_(max_tokens),
      temperature_(temperature) {}

std::chrono::milliseconds ChatAttempts::pause() const {
  return n_ == 1 ? std::chrono::milliseconds(0) : retry_backoff(n_ - 1);
}

const HttpRequest& ChatAttempts::request() {
  ++client_->usage.calls;
  body_.resize(head_size_);
  finish_body(body_, max_tokens_, temperature_);
  request_ = http_post_json_request(std::move(body_));
  request_.headers.emplace_back("Authorization", "Bearer " + client_->settings.api_key);
  request_.secret = client_->settings.api_key;
  request_.timeout_ms = client_->settings.timeout_ms;
  request_.max_body_bytes = kMaxAnswerBytes;
  return request_;
}

bool ChatAttempts::judge(AgentResult<HttpResponse> sent) {
  LlmClient& client = *client_;
  const bool last = n_ == attempts_;
  body_ = std::move(*request_.body);
  // Kind A: the service or the road failed; the same request is tried again.
  // Kind B: the answer was cut off or empty; the next attempt gets room for a longer one.
  bool kind_b = false;
  if (!sent) {
    pending_ = std::move(sent.error());
  } else {
    const HttpResponse& response = sent.value();
    const std::uint16_t status = response.status;
    if (status == 429 || status >= 500) {
      pending_ = error_coded(ErrorCode::ModelCallFailed, "DeepSeek HTTP " + std::to_string(status));
    } else if (status < 200 || status > 299) {
      // Redirects land here too: they are never followed, so the key stays with this host.
      result_ = fail(refused_error(status, response, client.settings.api_key));
      return true;
    } else if (auto doc = json_parse(response.body); !doc) {
      pending_ = error_coded(ErrorCode::ModelCallFailed,
                             "DeepSeek 返回非 JSON：" + redact_key(std::move(doc.error()), client.settings.api_key));
    } else {
      const JsonValue* usage = json_get(doc.value(), "usage");
      if (usage && usage->is_object()) {
        count_add(client.usage.prompt_tokens, token_count(usage, "prompt_tokens"));
        count_add(client.usage.completion_tokens, token_count(usage, "completion_tokens"));
      }
      Answer answer = read_answer(doc.value());
      kind_b = true;
      if (answer.finish_reason == "length") {
        pending_ = error_coded(ErrorCode::ModelCallFailed, "DeepSeek 输出被 max_tokens=" + std::to_string(max_tokens_) + " 截断");
      } else if (trim(answer.content).empty()) {
        pending_ = error_coded(ErrorCode::ModelCallFailed, "DeepSeek 返回空内容");
      } else {
        result_ = std::move(answer.content);
        return true;
      }
    }
  }

  if (!kind_b) ++client.usage.retries;
  if (last) {
    ++client.usage.failures;
    result_ = fail(std::move(*pending_));
    return true;
  }
  if (kind_b) {
    max_tokens_ = std::max(std::min(2 * max_tokens_, kMaxTokensCeiling), max_tokens_ + kMaxTokensStep);
    ++client.usage.retries;
  }
  ++n_;
  return false;
}

namespace {

// Runs the steps of one call on this thread: each pause slept, each request sent alone.
template <class Steps>
void run_steps(Steps& steps) {
  while (!steps.finished()) {
    if (const auto pause = steps.pause(); pause.count() > 0) std::this_thread::sleep_for(pause);
    const HttpRequest& request = steps.request();
    steps.judge(http_send(steps.user_agent(), steps.url(), request));
  }
}

// send_chat's attempts as steps of their own.
struct AttemptSteps {
  ChatAttempts attempts;
  bool done = false;
  bool finished() const { return done; }
  std::chrono::milliseconds pause() const { return attempts.pause(); }
  const HttpRequest& request() { return attempts.request(); }
  const std::string& user_agent() const { return attempts.user_agent(); }
  const std::string& url() const { return attempts.url(); }
  void judge(AgentResult<HttpResponse> sent) { done = attempts.judge(std::move(sent)); }
};

AgentResult<std::string> send_chat(LlmClient& client, std::string body, std::uint64_t max_tokens, double temperature) {
  AttemptSteps steps{ChatAttempts(client, std::move(body), max_tokens, temperature)};
  run_steps(steps);
  return std::move(steps.attempts.result());
}

}  // namespace

AgentResult<std::string> chat_completion(LlmClient& client, std::string_view system, std::string_view user,
                                         std::uint64_t max_tokens, double temperature) {
  auto answer = send_chat(client, text_body(client, system, user), max_tokens, temperature);
  if (answer) answer.value() = redact_key(std::move(answer.value()), client.settings.api_key);
  return answer;
}

ChatJsonCall::ChatJsonCall(LlmClient& client, std::string body, std::uint64_t max_tokens, double temperature)
    : client_(&client), max_tokens_(max_tokens), attempts_(client, std::move(body), max_tokens, temperature) {}

void ChatJsonCall::judge(AgentResult<HttpResponse> sent) {
  if (!attempts_.judge(std::move(sent))) return;
  AgentResult<std::string>& answer = attempts_.result();
  if (!answer) {
    result_ = fail(std::move(answer.error()));
    return;
  }
  LlmClient& client = *client_;
  const std::string& key = client.settings.api_key;
  auto parsed = parse_answer(answer.value());
  if (parsed) {
    // Masked in the parsed strings, not in the text: with a short key, masking the text could
    // break its JSON, and an escaped key ("\u0073k-…") only shows once parsed.
    redact_strings(parsed.value(), key);
    result_ = std::move(parsed.value());
    return;
  }
  if (!repairing_) {
    first_ = std::move(answer.value());
    const std::string repair_user = "以下内容不是合法 JSON（" + parsed.error() + "）：\n" +
                                    take_chars(first_, kRepairQuoteChars) +
                                    "\n\n请修复为合法 JSON，保持原有结构与事实，不要新增内容。";
    attempts_ = ChatAttempts(client, text_body(client, kRepairSystem, repair_user), max_tokens_, 0.0);
    repairing_ = true;
    return;
  }
  JsonValue details = JsonValue::object();
  // Masked before the cut, so no piece of the key stays at its end.
  json_set(details, "first", take_chars(redact_key(first_, key), kFailureQuoteChars));
  json_set(details, "repair", take_chars(redact_key(answer.value(), key), kFailureQuoteChars));
  json_set(details, "error", redact_key(std::move(parsed.error()), key));
  result_ = fail(
      error_with_details(error_coded(ErrorCode::ModelCallFailed, "LLM 输出无法解析为 JSON（已尝试修复）"), std::move(details)));
}

AgentResult<JsonValue> ChatJsonCall::take_result() { return std::move(*result_); }

namespace {

// The request up to and with the user message's content, for a JSON user object.
std::string json_body(const LlmClient& client, std::string_view system, const JsonValue& user) {
  std::string body = body_head(client, system, 0);
  write_pretty_as_string(body, user);
  return body;
}

std::string json_body(const LlmClient& client, std::string_view system, const PromptObject& user) {
  std::string body = body_head(client, system, 0);
  write_pretty_as_string(body, user);
  return body;
}

template <class User>
AgentResult<JsonValue> chat_json_on(LlmClient& client, std::string_view system, const User& user,
                                    std::uint64_t max_tokens, double temperature) {
  ChatJsonCall call(client, json_body(client, system, user), max_tokens, temperature);
  run_steps(call);
  return call.take_result();
}

}  // namespace

AgentResult<JsonValue> chat_json(LlmClient& client, std::string_view system, const JsonValue& user,
                                 std::uint64_t max_tokens, double temperature) {
  return chat_json_on(client, system, user, max_tokens, temperature);
}

AgentResult<JsonValue> chat_json(LlmClient& client, std::string_view system, const PromptObject& user,
                                 std::uint64_t max_tokens, double temperature) {
  return chat_json_on(client, system, user, max_tokens, temperature);
}

bool ChatJsonPrompt::open(const ModelSettings& settings) {
  auto client = llm_client_new(settings);
  if (!client) {
    refused_.emplace(fail(std::move(client.error())));
    return false;
  }
  client_ = std::make_unique<LlmClient>(std::move(client.value()));
  return true;
}

ChatJsonPrompt::ChatJsonPrompt(const ModelSettings& settings, std::string_view system, const JsonValue& user,
                               std::uint64_t max_tokens, double temperature) {
  if (open(settings)) call_.emplace(*client_, json_body(*client_, system, user), max_tokens, temperature);
}

ChatJsonPrompt::ChatJsonPrompt(const ModelSettings& settings, std::string_view system, const PromptObject& user,
                               std::uint64_t max_tokens, double temperature) {
  if (open(settings)) call_.emplace(*client_, json_body(*client_, system, user), max_tokens, temperature);
}

ChatJsonOutcome ChatJsonPrompt::take() {
  if (refused_) return {std::move(*refused_), LlmUsage{}};
  return {call_->take_result(), client_->usage};
}

ChatJsonOutcome chat_json_prompt(const ModelSettings& settings, std::string_view system, const JsonValue& user,
                                 std::uint64_t max_tokens, double temperature) {
  ChatJsonPrompt call(settings, system, user, max_tokens, temperature);
  run_steps(call);
  return call.take();
}

ChatJsonOutcome chat_json_prompt(const ModelSettings& settings, std::string_view system, const PromptObject& user,
                                 std::uint64_t max_tokens, double temperature) {
  ChatJsonPrompt call(settings, system, user, max_tokens, temperature);
  run_steps(call);
  return call.take();
}

std::string strip_json_fences(std::string_view input) {
  constexpr std::string_view kFence = "```";
  std::string_view text = trim(input);
  if (text.substr(0, kFence.size()) == kFence) {
    text.remove_prefix(kFence.size());
    if (text.substr(0, 4) == "json" || text.substr(0, 4) == "JSON") text.remove_prefix(4);
    text = trim(text);  // only the start can have blanks here; the whole was trimmed before
    if (auto close = text.rfind(kFence); close != std::string_view::npos) text = text.substr(0, close);
  }
  text = trim(text);
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    text = text.substr(open, close - open + 1);
  return std::string(text);
}

}  // namespace la
