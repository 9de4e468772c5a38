// What a model client needs of the agent's settings. It lives here, below generate, so the
// clients in net/ can take it; generate's AgentSettings holds it as its base.
#pragma once

#include <cstdint>
#include <string>

namespace la {

inline constexpr const char* kDefaultDeepseekBaseUrl = "https://api.deepseek.com";
inline constexpr const char* kDefaultCrawlerId =
    "MirevolAgent/1.0.0 (+https://mirevol.app/bot; learning-library-builder; contact=bot@mirevol.app)";

struct ModelSettings {
  std::string api_key;  // sent only in the Authorization header
  std::string base_url = kDefaultDeepseekBaseUrl;
  std::string model = "deepseek-chat";
  std::string user_agent = kDefaultCrawlerId;
  std::uint64_t timeout_ms = 240000;  // the whole request
  std::uint64_t retries = 3;          // attempts per call; 0 still makes one
};

}  // namespace la
