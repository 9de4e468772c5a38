// The agent's settings, read once from the environment. Bad values never stop the agent:
// each falls back to its default, silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "generate/core/defaults.h"
#include "net/model_settings.h"

namespace la {

// Credentials added to requests for a learner's own sources.
struct SourceAuth {
  std::string kind;  // "bearer", "basic", "cookie" or "header"
  std::string token;
  std::string username, password;
  std::string cookie;
  std::string header, value;
  std::vector<std::string> hosts;
};

// The model client's part (key, base URL, model, user agent, time-out, retries) is a base, so
// an AgentSettings passes wherever the clients in net/ take ModelSettings; the run's sizes are
// the other.
struct AgentSettings : ModelSettings, RunSizes {
  std::string out_dir{kDefaultOutDir};
  std::string min_app_version{kDefaultMinAppVersion};
  std::optional<SourceAuth> source_auth;
  std::uint64_t concurrency = kDefaultConcurrency;
  std::uint64_t crawl_timeout_ms = kDefaultCrawlTimeoutMs;
  std::uint64_t min_content_chars = kDefaultMinContentChars;
  std::uint64_t questions_per_section = kDefaultQuestionsPerSection;
  std::uint64_t max_source_chars = kDefaultMaxSourceChars;
  bool same_host_only = kDefaultSameHostOnly;
};

AgentSettings load_settings();

// The parsing rule on its own, for values that did not come from the environment.
std::optional<SourceAuth> parse_source_auth(std::string_view text);

}  // namespace la
