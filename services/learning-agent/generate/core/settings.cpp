/*
 * Reads the agent's settings from environment variables over the built-in defaults, and parses the
 * credentials for a learner's sources from a JSON text. Each variable is read on its own, so one
 * bad value does not disturb the others. Credentials are accepted or dropped as a whole, depending
 * on whether the fields their kind needs are present.
 */
#include "generate/core/settings.h"

#include "base/json.h"
#include "base/util.h"
#include "net/http.h"

namespace la {
namespace {

// Reduces a host entry to its bare lower-case name, so "User@Docs:8080/a" becomes "docs". An entry
// with nothing left gives an empty string, which the caller skips.
std::string normalize_host(std::string_view entry) {
  std::string h = ascii_lower(trim(entry));
  std::string_view v = h;
  if (v.substr(0, 8) == "https://") v.remove_prefix(8);
  else if (v.substr(0, 7) == "http://") v.remove_prefix(7);
  // The path goes first, so an "@" inside it is not taken for the end of the user part.
  v = v.substr(0, v.find_first_of("/?#"));
  if (auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  // The port is cut after the user part, which may hold a colon of its own between name and
  // password.
  v = v.substr(0, v.find(':'));
  return std::string(v);
}

// Stricter than HTTP itself: just ASCII letters, digits and hyphens pass, so a name with an
// underscore, blank or line break is refused.
bool is_header_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<SourceAuth> parse_source_auth(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  auto parsed = json_parse(t);
  if (!parsed) return std::nullopt;
  const JsonValue& o = parsed.value();

  SourceAuth a;
  a.kind = ascii_lower(json_trimmed_text(o, "type"));
  if (const JsonValue* hosts = json_get(o, "hosts"); hosts && hosts->is_array()) {
    for (const JsonValue& h : hosts->as_array()) {
      // Unusable host entries are skipped without rejecting the credentials; the list may end up
      // empty.
      if (!h.is_string()) continue;
      std::string host = normalize_host(h.as_string());
      if (!host.empty()) a.hosts.push_back(std::move(host));
    }
  }
  // Stays false for an unknown kind, which therefore yields nothing, as does a known kind without
  // its required fields.
  bool valid = false;
  if (a.kind == "bearer") {
    a.token = json_trimmed_text(o, "token");
    valid = !a.token.empty();
  } else if (a.kind == "basic") {
    a.username = json_trimmed_text(o, "username");
    a.password = json_text(o, "password");  // passwords keep their blanks
    valid = !a.username.empty();
  } else if (a.kind == "cookie") {
    a.cookie = json_trimmed_text(o, "cookie");
    valid = !a.cookie.empty();
  } else if (a.kind == "header") {
    a.header = json_trimmed_text(o, "header");
    a.value = json_trimmed_text(o, "value");
    valid = is_header_name(a.header) && !a.value.empty();
  }
  if (!valid) return std::nullopt;
  return a;
}

AgentSettings load_settings() {
  AgentSettings s;
  s.api_key = read_env("DEEPSEEK_API_KEY").value_or("");
  // Each default is the value already in the struct, so the header stays the one place that
  // defines it.
  s.base_url = env_string("DEEPSEEK_BASE_URL", s.base_url);
  s.model = env_string("DEEPSEEK_MODEL", s.model);
  s.timeout_ms = env_millis("DEEPSEEK_TIMEOUT_MS", s.timeout_ms);
  s.retries = env_u64("DEEPSEEK_RETRIES", s.retries);
  s.concurrency = env_u64("MIREVOL_LLM_CONCURRENCY", s.concurrency);
  s.user_agent = env_string("LA_USER_AGENT", s.user_agent);
  // A line break would let the value write header lines of its own: invalid, so the default.
  if (!header_value_safe(s.user_agent)) s.user_agent = kDefaultCrawlerId;
  s.crawl_timeout_ms = env_millis("LA_CRAWL_TIMEOUT_MS", s.crawl_timeout_ms);
  s.max_pages = env_u64("LA_MAX_PAGES", s.max_pages);
  if (auto v = read_env("LA_MAX_DEPTH")) {
    // Depth 0 is a real choice (no following); the command line caps it.
    if (auto n = parse_u64(trim(*v))) s.max_depth = *n;
  }
  s.min_content_chars = env_u64("LA_MIN_CONTENT_CHARS", s.min_content_chars);
  // Only "0" turns this off; a value such as "false" turns it on.
  if (auto v = read_env("LA_SAME_HOST_ONLY")) s.same_host_only = *v != "0";
  s.out_dir = env_string("LA_OUT_DIR", s.out_dir);
  s.questions_per_section = env_u64("LA_QUESTIONS_PER_SECTION", s.questions_per_section);
  s.max_sections = env_u64("LA_MAX_SECTIONS", s.max_sections);
  s.max_source_chars = env_u64("LA_MAX_SOURCE_CHARS", s.max_source_chars);
  if (auto v = read_env("LA_SOURCE_AUTH")) s.source_auth = parse_source_auth(*v);
  return s;
}

}  // namespace la
