// Scripts for the scripted fake server (fake_deepseek.py, started by FakeDeepseek) that make
// it a web origin answering by path, or DeepSeek's search and fetch tools answering by the
// query or page address in the request body. The server records every request it was sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "library/richtext.h"

namespace la::test {

// One answer of the fake: status, extra headers, and the body (any bytes).
struct FakeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t body_bytes = 0;  // instead of `body`: that many "a" bytes
  unsigned delay_ms = 0;
  unsigned stall_ms = 0;  // a pause after the headers and half the body
};

inline JsonValue answer_json(const FakeAnswer& a) {
  JsonValue r = JsonValue::object();
  json_set(r, "status", a.status);
  JsonValue headers = JsonValue::object();
  // The server names its answers application/json first; a Content-Type given here follows
  // it, and the last header of a name is the one the agent reads.
  for (const auto& [name, value] : a.headers) json_set(headers, name, value);
  json_set(r, "headers", std::move(headers));
  if (a.body_bytes) json_set(r, "body_bytes", static_cast<unsigned long long>(a.body_bytes));
  else json_set(r, "body_base64", base64_encode(a.body));
  if (a.delay_ms) json_set(r, "delay_ms", a.delay_ms);
  if (a.stall_ms) json_set(r, "stall_ms", a.stall_ms);
  return r;
}

// A rule taking requests for `path`, and of those only the ones whose body contains `match`
// (when not empty), answering with `answers` in order and then the last one again.
inline JsonValue fake_rule(const std::string& path, const std::string& match, const std::vector<FakeAnswer>& answers) {
  JsonValue rule = JsonValue::object();
  json_set(rule, "path", path);
  if (!match.empty()) json_set(rule, "match", match);
  JsonValue list = JsonValue::array();
  for (const FakeAnswer& a : answers) list.push(answer_json(a));
  json_set(rule, "responses", std::move(list));
  return rule;
}

inline std::string fake_script(std::vector<JsonValue> rules) {
  JsonValue script = JsonValue::object();
  json_set(script, "rules", JsonValue(JsonArray(std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()))));
  return json_to_string(script);
}

// Origin answers.
inline FakeAnswer redirect_to(int status, const std::string& location) { return {status, {{"Location", location}}, ""}; }
inline FakeAnswer served(const std::string& content_type, std::string body) {
  return {200, {{"Content-Type", content_type}}, std::move(body)};
}

// Tools answers: a JSON body with status 200 unless given.
inline FakeAnswer tool_json(const JsonValue& body, int status = 200) {
  return {status, {}, json_to_string(body, kJsonCompactInOrder)};
}
inline FakeAnswer tool_status(int status) { return {status, {}, R"({"error":"fake"})"}; }

inline JsonValue page_json(const std::string& title, const std::string& content) {
  JsonValue p = JsonValue::object();
  json_set(p, "title", title);
  json_set(p, "content", content);
  return p;
}

struct FakeHit {
  std::string title, url, summary;
};
inline JsonValue search_json(const std::vector<FakeHit>& hits) {
  JsonValue results = JsonValue::array();
  for (const FakeHit& h : hits) {
    JsonValue r = JsonValue::object();
    json_set(r, "title", h.title);
    json_set(r, "url", h.url);
    json_set(r, "summary", h.summary);
    results.push(std::move(r));
  }
  JsonValue doc = JsonValue::object();
  json_set(doc, "results", std::move(results));
  return doc;
}

// About `chars` CJK characters drawn from a pool (which holds none of 操作系统) by a fixed
// seed: pages of two seeds share almost no 5-character window.
inline std::string page_filler(unsigned seed, std::size_t chars) {
  static const std::u32string pool =
      U"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光"
      U"果珍李柰菜重芥姜海咸河淡鳞潜羽翔龙师火帝鸟官人皇始制文字乃服衣裳推位让国有虞陶唐吊民伐罪周发殷汤坐朝问道垂拱平章";
  std::string out;
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < chars; ++i) {
    x = x * 1103515245u + 12345u;
    utf8_append(out, pool[(x >> 16) % pool.size()]);
  }
  return out;
}

// The tools' rules: a search whose query contains `query_part`, a fetch of `url`.
inline JsonValue search_rule(const std::string& query_part, const std::vector<FakeAnswer>& answers) {
  return fake_rule("/v1/tools/search", query_part, answers);
}
inline JsonValue fetch_rule(const std::string& url, const std::vector<FakeAnswer>& answers) {
  return fake_rule("/v1/tools/fetch", "\"" + url + "\"", answers);
}

}  // namespace la::test
