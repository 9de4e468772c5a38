/*
 * Runs a breadth-first crawl around one Crawl object that the helpers share. web_collect fills its
 * queue from the seeds or, without any, from search_topic, then takes candidates from the front:
 * fetch_page turns one into a Page or a noted rejection, keep_page filters it and stores the
 * document, and follow_links appends links found in the document just stored. A page that fails is
 * noted as rejected and the crawl goes on, while a failed search or a crawl that keeps nothing
 * ends in an error. The report is built last, from the state the crawl left behind.
 */
#include "generate/web/web_collect.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "base/util.h"
#include "generate/web/web_text.h"
#include "net/tools_client.h"
#include "net/url.h"

namespace la {
namespace {

// Each pattern must hold "{}": search_topic passes the position find returns straight to replace,
// which throws when the mark is absent.
constexpr const char* kQueries[] = {"{} 核心概念 原理", "{} 教程 基础知识"};
constexpr std::size_t kMaxQueryChars = 128;
constexpr std::size_t kHitTitleChars = 60;
constexpr std::uint64_t kMaxSearchCount = 50;
constexpr std::size_t kFollowedLinks = 3;
constexpr std::size_t kReportedRejections = 10;
// The two limits are strict in opposite directions: a relevance of exactly 0.05 is kept, and so is
// a similarity of exactly 0.72.
constexpr double kMinRelevance = 0.05;
constexpr double kMaxSimilarity = 0.72;

// The title is a search hit's title or a link's anchor, and empty for a seed; keep_page falls back
// on it when the fetched page has none. Seeds and hits have depth 0, and a followed link has one
// more than the page it was on.
struct Candidate {
  std::string title;
  std::string url;
  std::uint64_t depth = 0;
};

struct Fingerprint {
  std::string url;
  ShingleSet shingles;
};

struct Counters {
  std::uint64_t search_calls = 0;
  std::uint64_t fetch_calls = 0;
};

// Stops at the top of the range, since a huge max_pages would otherwise wrap round to a small
// number.
std::uint64_t twice(std::uint64_t n) { return n > UINT64_MAX / 2 ? UINT64_MAX : 2 * n; }

// The scheme in any case; the address itself is taken as it stands.
bool web_address(std::string_view url) {
  const std::string head = ascii_lower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Trimmed, so that a member of nothing but blanks counts as empty in the callers' tests.
std::string member_text(const JsonValue& o, std::string_view name) {
  return std::string(trim(json_as_str(json_get(o, name)).value_or("")));
}

JsonValue rejection(std::string_view url, std::string_view reason, std::string_view message) {
  JsonValue r = JsonValue::object();
  json_set(r, "url", url);
  json_set(r, "reason", reason);
  json_set(r, "message", message);
  return r;
}

JsonValue search_entry(std::string_view query) {
  JsonValue e = JsonValue::object();
  json_set(e, "provider", "deepseek");
  json_set(e, "query", query);
  return e;
}

struct Searched {
  std::vector<Candidate> queue;
  JsonValue report;  // {provider, attempts, count}
};

// Sends the queries one after another and pools their hits, then filters the pool once, so that an
// address found by both takes one place. The first query to fail ends the search: hits already
// pooled are dropped, and the error carries the log of the attempts so far.
AgentResult<Searched> search_topic(ToolsClient& client, Counters& counters, std::string_view topic,
                                   std::uint64_t max_pages) {
  JsonValue log = JsonValue::array();
  std::vector<Candidate> found;
  for (std::string_view pattern : kQueries) {
    std::string query(pattern);
    query.replace(query.find("{}"), 2, topic);
    // Cut after the topic is put in: the patterns begin with the topic, so a long one pushes the
    // added words out and keeps its own start.
    query = take_chars(trim(query), kMaxQueryChars);
    AgentResult<JsonValue> answer = fail(error_coded(ErrorCode::Usage, "搜索关键词不能为空"));
    if (!query.empty()) {
      saturating_add(counters.search_calls, 1);
      JsonValue body = JsonValue::object();
      json_set(body, "query", query);
      // Twice the pages wanted, held between 1 and 50: max_pages 10 asks for 20, 30 asks for 50
      // instead of 60, and 0 still asks for 1.
      json_set(body, "count", static_cast<unsigned long long>(std::clamp<std::uint64_t>(twice(max_pages), 1, kMaxSearchCount)));
      json_set(body, "need_content", false);
      answer = deepseek_tool_post(client, "/tools/search", body, "");
    }
    JsonValue entry = search_entry(query);
    if (!answer) {
      AgentError e = std::move(answer).error();
      json_set(entry, "ok", false);
      json_set(entry, "error", e.message);
      json_set(entry, "code", e.code);
      log.push(std::move(entry));
      e.details = std::move(log);
      return fail(std::move(e));
    }
    // Counts results that have an address, before the scheme and duplicate filters below, so the
    // attempts' counts together can exceed the report's final count.
    std::size_t hits = 0;
    if (const JsonValue* results = json_get(*answer, "results"); results && results->is_array()) {
      for (const JsonValue& r : results->as_array()) {
        const std::string url = member_text(r, "url");
        if (url.empty()) continue;
        ++hits;
        std::string title = member_text(r, "title");
        // A summary member is used whenever it is there, even if blank; the snippet is read only
        // when there is none.
        if (title.empty()) title = take_chars(member_text(r, json_get(r, "summary") ? "summary" : "snippet"), kHitTitleChars);
        found.push_back({std::move(title), url, 0});
      }
    }
    json_set(entry, "ok", true);
    json_set(entry, "count", hits);
    log.push(std::move(entry));
  }

  Searched s;
  std::set<std::string> before_fragment;
  const std::uint64_t cap = twice(max_pages);
  for (Candidate& c : found) {
    if (!web_address(c.url)) continue;
    if (!before_fragment.insert(c.url.substr(0, c.url.find('#'))).second) continue;
    if (s.queue.size() < cap) s.queue.push_back(std::move(c));
  }
  if (s.queue.empty())
    return fail(error_with_details(
        error_new(ErrorCode::NetworkFailed, "DeepSeek 搜索未返回结果",
                  "检查 DEEPSEEK_API_KEY 是否有效、账户余额是否充足，或改用本地文件 / --url 输入源"),
        std::move(log)));
  s.report = JsonValue::object();
  json_set(s.report, "provider", "deepseek");
  json_set(s.report, "attempts", std::move(log));
  json_set(s.report, "count", s.queue.size());
  return s;
}

// Rounded to a whole percent for the message: 0.034 gives "3", while 0.046 gives "5" although it
// is below the limit of 0.05.
std::string percent(double relevance) { return std::to_string(static_cast<long long>(std::llround(relevance * 100))); }

// One crawl: what is queued, what was taken from the queue, kept and turned away.
struct Crawl {
  explicit Crawl(ToolsClient tools) : client(std::move(tools)) {}

  ToolsClient client;
  Counters counters;
  std::deque<Candidate> queue;
  // Addresses are entered when taken from the queue, not when queued, so the queue may hold one
  // twice; the second is dropped on its turn.
  std::set<std::string> seen;
  std::vector<Fingerprint> kept;  // the kept pages' shingles, for near-copies
  JsonValue rejected = JsonValue::array();
  std::vector<SourceDocument> documents;
};

struct Page {
  std::string title;  // as the fetch tool gave it
  std::string raw;
  std::string text;   // raw, trimmed
};

// Queues the seeds, or else the search hits for the topic; the search report (null with seeds).
AgentResult<JsonValue> start_queue(Crawl& crawl, std::string_view topic, const std::vector<std::string>& seeds,
                                   std::uint64_t max_pages) {
  for (const std::string& seed : seeds)
    if (!trim(seed).empty()) crawl.queue.push_back({"", seed, 0});
  // Blank seeds were passed over, so a list of nothing but blanks leads to the search just as an
  // empty list does.
  if (!crawl.queue.empty()) return JsonValue();
  auto searched = search_topic(crawl.client, crawl.counters, topic, max_pages);
  if (!searched) return fail(std::move(searched).error());
  crawl.queue.assign(searched->queue.begin(), searched->queue.end());
  return std::move(searched->report);
}

// The page behind a web address with some text, or nothing, its rejection noted.
std::optional<Page> fetch_page(Crawl& crawl, const Candidate& c) {
  // A search hit may carry user information; it stays out of the request and the report.
  if (has_user_info(c.url)) {
    const AgentError e = user_info_error();
    crawl.rejected.push(rejection(url_without_userinfo(c.url), e.code, e.message));
    return std::nullopt;
  }
  // Must follow the user information test, because this rejection quotes the address as it stands.
  if (!web_address(c.url)) {
    crawl.rejected.push(rejection(c.url, error_code_text(ErrorCode::SourceNotAllowed), "仅支持 http(s) 地址"));
    return std::nullopt;
  }
  // Counted before the call, so a failed fetch counts as well, while a candidate refused above
  // does not.
  saturating_add(crawl.counters.fetch_calls, 1);
  JsonValue body = JsonValue::object();
  json_set(body, "url", c.url);
  auto answer = deepseek_tool_post(crawl.client, "/tools/fetch", body, c.url);
  if (!answer) {
    crawl.rejected.push(rejection(c.url, answer.error().code, answer.error().message));
    return std::nullopt;
  }
  Page page{member_text(*answer, "title"), json_as_str(json_get(*answer, "content")).value_or(""), {}};
  page.text = std::string(trim(page.raw));
  if (page.text.empty()) {
    const AgentError e = error_coded(ErrorCode::NetworkFailed, "未能获取可用网页内容：" + c.url);
    crawl.rejected.push(rejection(c.url, e.code, e.message));
    return std::nullopt;
  }
  return page;
}

// Keeps a page long enough, relevant and no near-copy of a kept one; else notes why not.
bool keep_page(Crawl& crawl, const Candidate& c, Page page, std::uint64_t min_chars,
               const std::map<std::string, std::uint32_t>& keywords) {
  // The first test that fails gives the one reason noted. Shingles are built from the whole text,
  // so they are left until the two other tests are passed.
  const std::size_t chars = effective_chars(page.text);
  if (chars < min_chars) {
    crawl.rejected.push(
        rejection(c.url, "too-short", "正文有效字符 " + std::to_string(chars) + " < " + std::to_string(min_chars)));
    return false;
  }
  const std::string title = !page.title.empty() ? page.title : !c.title.empty() ? c.title : c.url;
  const double relevance = page_relevance(keywords, title, page.text);
  if (relevance < kMinRelevance) {
    crawl.rejected.push(rejection(c.url, "low-relevance", "主题相关度 " + percent(relevance) + "%"));
    return false;
  }
  ShingleSet shingles = page_shingles(page.text);
  // Compares with every kept page until one is too similar, so the work grows with the number of
  // pages kept. The address stored beside the shingles is what the message names.
  auto twin = std::find_if(crawl.kept.begin(), crawl.kept.end(),
                           [&](const Fingerprint& f) { return jaccard(shingles, f.shingles) > kMaxSimilarity; });
  if (twin != crawl.kept.end()) {
    crawl.rejected.push(rejection(c.url, "duplicate", "与 " + twin->url + " 内容重复度较高"));
    return false;
  }
  crawl.kept.push_back({c.url, std::move(shingles)});
  // follow_links reads this entry as the last of the list, so nothing may be added between the two
  // calls. The size is that of the untrimmed text, which the move of page.text leaves intact.
  crawl.documents.push_back(SourceDocument{"web", title, std::move(page.text), "deepseek-fetch", {}, page.raw.size(), chars});
  return true;
}

// Queues the best-scored links of the page just kept that were not taken yet.
void follow_links(Crawl& crawl, const Candidate& c, bool same_host_only, const std::vector<std::string>& keywords) {
  // Relative links need the page's address as their base; if it can't be parsed the page stays
  // kept and none of its links are queued.
  auto address = parse_source_url(c.url);
  if (!address) return;
  std::vector<WebLink> links = page_links(crawl.documents.back().text, *address);
  if (same_host_only)
    std::erase_if(links, [&](const WebLink& l) {
      // Hosts are compared whole, so a subdomain of the page's host is dropped too.
      auto u = parse_source_url(l.url);
      return !u || u->host != address->host;
    });
  std::vector<std::size_t> scores;
  for (const WebLink& l : links) scores.push_back(link_score(keywords, l));
  std::vector<std::size_t> order(links.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions rather than links, so that scores keep matching them, and stably, so that
  // equal scores stay in page order: scores 0, 2, 1, 2 give the order 1, 3, 2, 0, and the links at
  // 1, 3 and 2 are considered.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  for (std::size_t i = 0; i < order.size() && i < kFollowedLinks; ++i) {
    WebLink& l = links[order[i]];
    // A link already taken still uses up one of the three places. A score of 0 does not bar a
    // link.
    if (crawl.seen.count(l.url)) continue;
    crawl.queue.push_back({std::move(l.anchor), std::move(l.url), c.depth + 1});
  }
}

// LA011 with the first rejections and the search report.
AgentError nothing_kept(const Crawl& crawl, const JsonValue& search) {
  JsonValue details = JsonValue::object();
  JsonValue first = JsonValue::array();
  const auto& rejected = crawl.rejected.as_array();
  // Copies at most ten, so that an error after a long crawl stays short; the report of a
  // successful crawl holds the full list.
  for (std::size_t i = 0; i < rejected.size() && i < kReportedRejections; ++i) first.push(rejected[i]);
  json_set(details, "rejected", std::move(first));
  json_set(details, "search", search);
  return error_with_details(error_new(ErrorCode::ContentInsufficient, "抓取完成但没有可用内容",
                                      "换用更具体的主题、用 --url 指定输入源，或直接提供本地文件"),
                            std::move(details));
}

JsonValue tools_report(const Crawl& crawl) {
  JsonValue tools = JsonValue::object();
  json_set(tools, "searchCalls", static_cast<unsigned long long>(crawl.counters.search_calls));
  json_set(tools, "fetchCalls", static_cast<unsigned long long>(crawl.counters.fetch_calls));
  json_set(tools, "retries", static_cast<unsigned long long>(crawl.client.retries));
  json_set(tools, "bytes", static_cast<unsigned long long>(crawl.client.bytes));
  return tools;
}

// Moves the rejections out of the crawl, so it can run once. "requested" counts the addresses
// taken from the queue, including those refused before a fetch, and can therefore exceed
// fetchCalls.
JsonValue crawl_report(std::string_view topic, JsonValue search, Crawl& crawl) {
  JsonValue report = JsonValue::object();
  json_set(report, "topic", topic);
  json_set(report, "search", std::move(search));
  json_set(report, "requested", crawl.seen.size());
  json_set(report, "accepted", crawl.documents.size());
  json_set(report, "rejected", std::move(crawl.rejected));
  json_set(report, "tools", tools_report(crawl));
  return report;
}

}  // namespace

AgentStatus check_web_seeds(const std::vector<std::string>& seeds) {
  for (const std::string& seed : seeds)
    if (has_user_info(seed)) return fail(user_info_error());
  return ok_status();
}

AgentResult<WebCollected> web_collect(std::string_view topic, const AgentSettings& settings,
                                      const std::vector<std::string>& seeds, std::uint64_t max_pages,
                                      std::uint64_t max_depth) {
  auto made = tools_client_new(settings, settings.crawl_timeout_ms);
  if (!made) return fail(std::move(made).error());
  if (auto safe = check_web_seeds(seeds); !safe) return fail(std::move(safe).error());
  Crawl crawl(std::move(made).value());
  auto search = start_queue(crawl, topic, seeds, max_pages);
  if (!search) return fail(std::move(search).error());

  // Pages and links are judged by different word lists: weighted ones for a page's relevance,
  // plain ones for ranking its links.
  const auto keywords = topic_keywords(topic);
  const auto follow_keywords = link_keywords(topic);
  // New links join at the back, so all seeds or hits are tried before the first link found on
  // them. Reaching max_pages ends the crawl with the rest of the queue untouched.
  while (!crawl.queue.empty() && crawl.documents.size() < max_pages) {
    Candidate c = std::move(crawl.queue.front());
    crawl.queue.pop_front();
    if (c.url.empty() || !crawl.seen.insert(c.url).second) continue;
    std::optional<Page> page = fetch_page(crawl, c);
    if (!page || !keep_page(crawl, c, std::move(*page), settings.min_content_chars, keywords)) continue;
    // With max_depth 1 the links of a seed are queued, but not those of the pages they lead to; 0
    // follows none. The second test saves the link work once the last wanted page is in.
    if (c.depth < max_depth && crawl.documents.size() < max_pages)
      follow_links(crawl, c, settings.same_host_only, follow_keywords);
  }
  // One kept page is enough for success, even when more were wanted.
  if (crawl.documents.empty()) return fail(nothing_kept(crawl, *search));

  WebCollected out;
  // Built before the documents are moved out, since "accepted" is their count.
  out.report = crawl_report(topic, std::move(*search), crawl);
  out.documents = std::move(crawl.documents);
  return out;
}

}  // namespace la
