// The web road against the scripted fake as DeepSeek's tools: the searches and what they
// queue, every rejection with its message, link following, and how failures end the run.
#include "generate/web/web_collect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/fake_deepseek.h"
#include "support/fake_web.h"

namespace la {
namespace {

using namespace test;

// The opening words contain the whole topic 操作系统, so the page scores full relevance, and 450
// characters of filler put it above the 400 minimum. Pages that must all be accepted need
// different seeds, or they would be refused as copies of each other.
std::string good_page(unsigned seed) { return "操作系统的原理：" + page_filler(seed, 450); }

// Holds the scripted server and reads its request log back. The log grows for as long as the
// object lives, so a test that runs web_collect more than once takes the length first and looks
// only at what came after.
struct Tools {
  explicit Tools(std::vector<JsonValue> rules) : fake(fake_script(std::move(rules))) {}
  // The number counts tries, not extra tries: with 2, a page answering 429 is sent twice and
  // reported as one retry. The default of 1 therefore sends each request once.
  AgentSettings settings(std::uint64_t retries = 1) const {
    AgentSettings s;
    s.api_key = "sk-web-3d9f";
    s.base_url = fake.base_url();
    s.retries = retries;
    return s;
  }
  // Lists addresses in the order they were sent. A retried fetch appears once per try, so this can
  // be longer than the fetchCalls figure in the report.
  std::vector<std::string> fetched() const {
    std::vector<std::string> urls;
    for (const JsonValue& r : fake.requests())
      if (json_text(r, "path") == "/v1/tools/fetch") urls.push_back(json_text(request_body(r), "url"));
    return urls;
  }
  // Bodies are returned as raw text, so comparing them also pins the member order of the JSON that
  // is sent.
  std::vector<std::string> search_bodies() const {
    std::vector<std::string> bodies;
    for (const JsonValue& r : fake.requests())
      if (json_text(r, "path") == "/v1/tools/search") bodies.push_back(json_text(r, "body"));
    return bodies;
  }
  FakeDeepseek fake;
};

// Writes one line per rejection in report order, so a single string comparison covers which pages
// were refused, why, and in what sequence.
std::string rejections_of(const JsonValue& report) {
  std::string out;
  for (const JsonValue& r : json_get(report, "rejected")->as_array())
    out += json_text(r, "url") + " | " + json_text(r, "reason") + " | " + json_text(r, "message") + "\n";
  return out;
}

TEST(WebCollect, SearchesTwiceAndKeepsGoodDistinctRelevantPages) {
  const std::string p1 = "https://a.org/1", dup = "https://b.org/copy", low = "https://c.org/cake", p5 = "https://d.org/5";
  // Five hits yield two queued pages. The second is the first again once its fragment is dropped,
  // the ftp address cannot be fetched, and the one without an address is not even counted, hence
  // "count":4 for this search in the report.
  const FakeAnswer search1 = tool_json(search_json({{"甲", p1, ""}, {"", p1 + "#part", "摘要"}, {"丙", "ftp://e.org/x", ""}, {"", "", "无地址"}, {"丁", dup, ""}}));
  const FakeAnswer search2 = tool_json(search_json({{"", low, "一段很长的摘要用作标题"}, {"戊", p5, ""}, {"己", p1, ""}}));
  // Two leading blanks and a line break surround the text. They are trimmed from the document but
  // still counted in its size, which is where the 3 extra bytes below come from.
  const FakeAnswer page1 = tool_json(page_json("第一页", "  " + good_page(1) + "\n"));
  const FakeAnswer page5 = tool_json(page_json("", good_page(5)));
  // The added full stop changes the string but not its shingles, which skip punctuation, so the
  // page is still recognised as a copy of the first.
  const FakeAnswer copy = tool_json(page_json("抄", good_page(1) + "。"));
  // 500 characters clear the length check, which leaves relevance as the reason for refusal.
  const FakeAnswer cake = tool_json(page_json("蛋糕", page_filler(9, 500)));
  Tools tools({search_rule("核心概念", {search1}), search_rule("教程", {search2}), fetch_rule(p1, {page1}),
               fetch_rule(dup, {copy}), fetch_rule(low, {cake}), fetch_rule(p5, {page5})});

  // No seeds, at most 2 pages, link depth 1. Each search asks for 4 hits here, twice the page
  // limit, which leaves spares for pages that are refused.
  auto got = web_collect("操作系统", tools.settings(), {}, 2, 1);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(tools.search_bodies(), (std::vector<std::string>{
                                       R"({"query":"操作系统 核心概念 原理","count":4,"need_content":false})",
                                       R"({"query":"操作系统 教程 基础知识","count":4,"need_content":false})"}));
  // Pages are fetched in the order the searches queued them. The two refused ones do not use up
  // the limit of 2, so the run goes on to the fourth address.
  EXPECT_EQ(tools.fetched(), (std::vector<std::string>{p1, dup, low, p5}));

  ASSERT_EQ(got->documents.size(), 2u);
  const SourceDocument& first = got->documents[0];
  EXPECT_EQ(first.kind, "web");
  EXPECT_EQ(first.method, "deepseek-fetch");
  EXPECT_EQ(first.title, "第一页");
  EXPECT_EQ(first.text, good_page(1));
  EXPECT_EQ(first.bytes, good_page(1).size() + 3) << "the content as returned, blanks included";
  EXPECT_EQ(got->documents[1].title, "戊") << "the hit's title stands in for an empty page title";

  const JsonValue& report = got->report;
  EXPECT_EQ(json_text(report, "topic"), "操作系统");
  EXPECT_EQ(json_to_string(*json_get(report, "search")),
            R"({"attempts":[{"count":4,"ok":true,"provider":"deepseek","query":"操作系统 核心概念 原理"},)"
            R"({"count":3,"ok":true,"provider":"deepseek","query":"操作系统 教程 基础知识"}],"count":4,"provider":"deepseek"})");
  EXPECT_EQ(rejections_of(report), dup + " | duplicate | 与 " + p1 + " 内容重复度较高\n" + low +
                                       " | low-relevance | 主题相关度 0%\n");
  std::uint64_t bytes = 0;  // every answer was a 2xx
  // The byte count in the report covers the bodies of search answers as well as pages, refused
  // pages included: two searches and four fetches.
  for (const FakeAnswer* a : {&search1, &search2, &page1, &copy, &cake, &page5}) bytes += a->body.size();
  EXPECT_EQ(json_to_string(*json_get(report, "tools")),
            R"({"bytes":)" + std::to_string(bytes) + R"(,"fetchCalls":4,"retries":0,"searchCalls":2})");
  EXPECT_EQ(json_to_string(*json_get(report, "requested")), "4");
  EXPECT_EQ(json_to_string(*json_get(report, "accepted")), "2");
}

TEST(WebCollect, SeedsSkipTheSearchAndEveryRejectionIsNamed) {
  const std::string ok = "https://a.org/ok", missing = "https://a.org/missing", busy = "https://a.org/busy",
                    refused = "https://a.org/refused", empty = "https://a.org/empty", short_page = "https://a.org/short",
                    exact = "https://a.org/exact", low = "https://a.org/low";
  // The nine-character run gives 8 pairs of weight 1, 7 triples of 2, 6 fours of 3, 5 fives of 4
  // and 4 sixes of 4: 8 + 14 + 18 + 20 + 16 = 76. A page matching only kernel scores 3 / 79, about
  // 3.8%, reported as 4%.
  const std::string topic = "kernel 进程调度与内存管理";  // weights: kernel 3 + CJK grams 76
  // One text is a single character short of the minimum. The other is exactly on it, 9 + 391 =
  // 400, and carries the topic's Chinese run so that relevance cannot be what refuses it.
  std::string chars399 = page_filler(3, 399), chars400 = "进程调度与内存管理" + page_filler(4, 391);
  Tools tools({fetch_rule(ok, {tool_json(page_json("好", "进程调度与内存管理 kernel " + page_filler(2, 500)))}),
               fetch_rule(missing, {tool_status(404)}), fetch_rule(busy, {tool_status(429)}),
               fetch_rule(refused, {tool_status(403)}), fetch_rule(empty, {tool_json(page_json("空", " \n "))}),
               fetch_rule(short_page, {tool_json(page_json("短", chars399))}),
               fetch_rule(exact, {tool_json(page_json("正好", chars400))}),
               fetch_rule(low, {tool_json(page_json("低", "kernel " + page_filler(5, 500)))})});

  // The blank seed vanishes without a rejection and the repeated one is queued once, which leaves
  // 9 requested addresses. The ftp address is refused before anything is sent, so 8 of them become
  // fetch calls.
  const std::vector<std::string> seeds = {" ", "ftp://a.org/f", ok, ok, missing, busy, refused, empty, short_page, exact, low};
  // The limit of 10 is above the number of seeds, so the run cannot stop early and every seed gets
  // its verdict. Depth 0 keeps links out of the counts.
  auto got = web_collect(topic, tools.settings(2), seeds, 10, 0);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(tools.search_bodies().empty());
  EXPECT_TRUE(json_get(got->report, "search")->is_null());
  EXPECT_EQ(rejections_of(got->report),
            "ftp://a.org/f | LA005 | 仅支持 http(s) 地址\n" +
                missing + " | LA006 | 未能获取可用网页内容：" + missing + "\n" +
                busy + " | LA008 | DeepSeek 工具服务暂时不可用：HTTP 429\n" +
                refused + " | LA005 | 目标站点安全策略拒绝抓取：" + refused + "\n" +
                empty + " | LA006 | 未能获取可用网页内容：" + empty + "\n" +
                short_page + " | too-short | 正文有效字符 399 < 400\n" +
                low + " | low-relevance | 主题相关度 4%\n");
  ASSERT_EQ(got->documents.size(), 2u);
  EXPECT_EQ(got->documents[1].title, "正好") << "exactly the minimum passes";
  EXPECT_EQ(json_to_string(*json_get(got->report, "requested")), "9") << "the ftp seed counts, the repeat does not";
  const JsonValue& t = *json_get(got->report, "tools");
  EXPECT_EQ(json_to_string(*json_get(t, "fetchCalls")), "8");
  EXPECT_EQ(json_to_string(*json_get(t, "searchCalls")), "0");
  EXPECT_EQ(json_to_string(*json_get(t, "retries")), "1") << "the 429 was tried twice";
  EXPECT_EQ(tools.fetched().size(), 9u) << "eight fetch calls, one of them sent twice";

  // Seeds that are all blank are no seeds: the searches run.
  Tools searching({search_rule("", {tool_json(search_json({}))})});
  // A search that succeeds with no hits is not a failed search: the second query still runs, and
  // the error comes only after both, with the two attempts as its details. A limit of 3 asks for 6
  // hits.
  auto none = web_collect("操作系统", searching.settings(), {"", "  "}, 3, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "LA006");
  EXPECT_EQ(none.error().message, "DeepSeek 搜索未返回结果");
  EXPECT_EQ(none.error().hint, "检查 DEEPSEEK_API_KEY 是否有效、账户余额是否充足，或改用本地文件 / --url 输入源");
  ASSERT_TRUE(none.error().details);
  EXPECT_EQ(json_to_string(*none.error().details),
            R"([{"count":0,"ok":true,"provider":"deepseek","query":"操作系统 核心概念 原理"},)"
            R"({"count":0,"ok":true,"provider":"deepseek","query":"操作系统 教程 基础知识"}])");
  EXPECT_EQ(searching.search_bodies().size(), 2u);
  EXPECT_NE(searching.search_bodies()[0].find(R"("count":6)"), std::string::npos);
}

TEST(WebCollect, FollowsTheThreeBestLinksOnTheSameHost) {
  const std::string root = "https://site.org/os/";
  // Scores count the topic pairs 操作, 作系 and 系统: sys.html, the other host and deep.html get 3, op
  // and sys2 get 1, the cake and the fifth link 0. Keeping to one host leaves sys.html, deep.html
  // and op as the best three.
  const std::string links =
      "\n[蛋糕](/cake) [操作](https://site.org/op) [操作系统 系统](sys.html) [外站操作系统](https://other.org/os)"
      " [系统](/sys2) [操作系统](deep.html) [第五](/five)\n";
  auto page = [&](unsigned seed, const std::string& tail) { return tool_json(page_json("页", good_page(seed) + tail)); };
  // The page at sys.html offers a link of its own that would score 3. With depth 1 it must not be
  // fetched, because only links on the starting page are followed.
  Tools tools({fetch_rule(root, {page(1, links)}), fetch_rule("https://site.org/os/sys.html", {page(2, "[操作系统](/never)")}),
               fetch_rule("https://site.org/os/deep.html", {page(3, "")}), fetch_rule("https://site.org/op", {page(4, "")}),
               fetch_rule("https://site.org/sys2", {page(5, "")}), fetch_rule("https://other.org/os", {page(6, "")})});

  auto deep = web_collect("操作系统", tools.settings(), {root}, 10, 1);
  ASSERT_TRUE(deep) << deep.error().message;
  // Scores 3, 3, 1, 1 …: the sort is stable, so ties keep their order on the page.
  EXPECT_EQ(tools.fetched(), (std::vector<std::string>{root, "https://site.org/os/sys.html", "https://site.org/os/deep.html",
                                                        "https://site.org/op"}));

  const std::size_t before = tools.fetched().size();
  auto flat = web_collect("操作系统", tools.settings(), {root}, 10, 0);
  ASSERT_TRUE(flat);
  EXPECT_EQ(tools.fetched().size() - before, 1u) << "depth 0 follows no link";

  // Without the host rule the other site ties at 3 and stands between sys.html and deep.html on
  // the page, so it comes second. The limit of 3 pages then ends the run before deep.html.
  AgentSettings anywhere = tools.settings();
  anywhere.same_host_only = false;
  const std::size_t mark = tools.fetched().size();
  ASSERT_TRUE(web_collect("操作系统", anywhere, {root}, 3, 1));
  const std::vector<std::string> all = tools.fetched();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
            (std::vector<std::string>{root, "https://site.org/os/sys.html", "https://other.org/os"}))
      << "another host's link ranks in; the run stops at max pages";
}

// A failed search and a failed fetch end differently. The search hands its own code straight to
// the caller, while a failed fetch is only recorded as a rejection, and the run fails with LA011
// when no page is left.
TEST(WebCollect, HowFailuresEndTheRun) {
  Tools tools({search_rule("", {tool_status(401)}), fetch_rule("https://a.org/x", {tool_status(401)}),
               fetch_rule("https://a.org/y", {tool_status(402)})});
  auto searched = web_collect("操作系统", tools.settings(), {}, 2, 1);
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error().code, "LA007");
  EXPECT_EQ(searched.error().message, "DeepSeek API Key 无效");
  ASSERT_TRUE(searched.error().details);
  EXPECT_EQ(json_to_string(*searched.error().details),
            R"([{"code":"LA007","error":"DeepSeek API Key 无效","ok":false,"provider":"deepseek","query":"操作系统 核心概念 原理"}])");
  EXPECT_EQ(tools.search_bodies().size(), 1u) << "the first failed search ends it";

  // The invalid key on the first page does not stop the second from being tried, so both appear in
  // the details, each with its own message.
  auto fetched = web_collect("操作系统", tools.settings(), {"https://a.org/x", "https://a.org/y"}, 2, 1);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().code, "LA011");
  EXPECT_EQ(fetched.error().message, "抓取完成但没有可用内容");
  EXPECT_EQ(fetched.error().hint, "换用更具体的主题、用 --url 指定输入源，或直接提供本地文件");
  ASSERT_TRUE(fetched.error().details);
  EXPECT_EQ(json_to_string(*fetched.error().details),
            R"({"rejected":[{"message":"DeepSeek API Key 无效","reason":"LA007","url":"https://a.org/x"},)"
            R"({"message":"DeepSeek 账户余额不足","reason":"LA007","url":"https://a.org/y"}],"search":null})");

  const std::size_t sent = tools.fake.requests().size();
  AgentSettings blank = tools.settings();
  blank.api_key = "  ";
  // Both ways into the run are tried, searching and given seeds, since each must meet the key
  // check before its first request. A key made of blanks counts as none.
  for (const std::vector<std::string>& seeds : {std::vector<std::string>{}, std::vector<std::string>{"https://a.org/x"}}) {
    auto keyless = web_collect("操作系统", blank, seeds, 2, 1);
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error().code, "LA007");
    EXPECT_EQ(keyless.error().message, "未配置 DEEPSEEK_API_KEY，无法使用联网搜索 / 抓取");
  }
  EXPECT_EQ(tools.fake.requests().size(), sent) << "nothing is sent without a key";
}

}  // namespace
}  // namespace la
