/*
 * Feeds hand-written model answers and small chapter lists to the plate functions and checks what
 * comes back after repair. JSON text goes through parse, chapters come from a numbered builder,
 * and read_model_plates turns the two into plate records with ids, colours and chapter names.
 * Filing cases is checked apart from that, on plates built by hand, because it needs only their
 * names and chapter lists and writes its result into the chapters.
 */
#include "generate/model/model_plates.h"

#include <gtest/gtest.h>

#include <set>

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

std::vector<ChapterRecord> chapters(std::size_t n) {
  std::vector<ChapterRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].name = "第" + std::to_string(i + 1) + "章 主题" + std::to_string(i + 1);
  return out;
}

// The rows fit twice the chapter count held between 6 and 10: 3 chapters give 6, 4 give 8, 7 would
// give 14 and stop at 10.
TEST(ModelPlates, Target) {
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {{0, 6}, {2, 6}, {3, 6}, {4, 8}, {5, 10}, {7, 10}};
  for (const auto& [n, t] : cases) EXPECT_EQ(plate_target(n), t) << n;
}

TEST(ModelPlates, HotTagsByCountThenFirstSeen) {
  ChapterRecord ch;
  QuestionRecord q1, q2;
  // Trimming makes " a " and "a" one tag and the empty tag is not counted. So b, a and f reach 2
  // and the others 1. Ties keep first-seen order, questions before cases, and the list ends at
  // five, which cuts e and g.
  q1.tags = {"b", " a ", "", "c"};
  q2.tags = {"a", "d", "e", "f"};
  ch.sections = {SectionRecord{"s", "", {}, {q1, q2}, 3}};
  CaseRecord k;
  k.tags = {"f", "b", "g"};
  ch.cases = {k};
  EXPECT_EQ(hot_tags(ch), (std::vector<std::string>{"b", "a", "f", "c", "d"}));
}

TEST(ModelPlates, ReadsPlatesWithFallbacks) {
  const auto chs = chapters(3);
  const JsonValue answer = parse(R"({"plates":[
    {"name":"Routing","lead":"路由|选择","points":["p1","  ",3],"exam":["e1"],"chapters":["主题2","不存在","第1章 主题1 全部"]},
    {"name":"  "},
    {"name":"无要点","lead":"导语","chapters":["不存在"]},
    "junk"
  ]})");
  const std::vector<PlateRecord> plates = read_model_plates(answer, chs);
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[0].id, "routing");
  EXPECT_EQ(plates[0].lead, "路由 选择");
  EXPECT_EQ(plates[0].points, (std::vector<std::string>{"p1", "3"}));
  EXPECT_EQ(plates[0].exam, std::vector<std::string>{"e1"});
  // A chapter is matched loosely but kept as the answer wrote it: "主题2" is only part of a real
  // name and "第1章 主题1 全部" is longer than one, while "不存在" matches nothing and goes.
  EXPECT_EQ(plates[0].chapters, (std::vector<std::string>{"主题2", "第1章 主题1 全部"}));
  EXPECT_EQ(plates[0].color, "#4263eb");
  EXPECT_EQ(plates[1].points, std::vector<std::string>{"**无要点**：导语"});
  EXPECT_EQ(plates[1].chapters, (std::vector<std::string>{"第1章 主题1", "第2章 主题2"}));
  EXPECT_EQ(plates[1].color, "#0ca678");  // by plates accepted, not by element number
  EXPECT_TRUE(plates[1].exam.empty());

  const auto no_lead = read_model_plates(parse(R"({"plates":[{"name":"甲"}]})"), chapters(1));
  ASSERT_EQ(no_lead.size(), 1u);
  EXPECT_EQ(no_lead[0].lead, "甲 的核心概念、层级关系与高频考点。");
  EXPECT_EQ(no_lead[0].chapters, std::vector<std::string>{"第1章 主题1"});

  for (std::string_view bad : {R"({"plates":[]})", R"({"plates":{}})", R"([1])", R"({"plates":[{"name":""}]})"})
    EXPECT_TRUE(read_model_plates(parse(bad), chs).empty()) << bad;
}

TEST(ModelPlates, AtMostTenElementsAndTenPoints) {
  JsonValue list = JsonValue::array();
  for (int i = 0; i < 12; ++i) {
    JsonValue p = JsonValue::object();
    json_set(p, "name", "plate " + std::to_string(i));
    JsonValue points = JsonValue::array();
    for (int j = 0; j < 14; ++j) points.push("point " + std::to_string(j));
    json_set(p, "points", std::move(points));
    list.push(std::move(p));
  }
  JsonValue answer = JsonValue::object();
  json_set(answer, "plates", std::move(list));
  const auto plates = read_model_plates(answer, chapters(2));
  ASSERT_EQ(plates.size(), 10u);
  EXPECT_EQ(plates[0].points.size(), 10u);
  EXPECT_EQ(plates[9].color, "#7048e8");
}

// Ids stay unique and within 24 characters even when the name alone already fills them.
TEST(ModelPlates, UniqueBoundedIds) {
  // Thirty characters, so an id is cut to 24. For the second plate the stem shrinks to 22 to leave
  // room for "-2".
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123";
  const JsonValue answer = parse(R"({"plates":[
    {"name":")" + long_name + R"("},{"name":")" + long_name + R"("},{"name":")" + long_name + R"(!"},
    {"name":"Net"},{"name":"net"},{"name":"Net-5"},{"name":"NET"}]})");
  const auto plates = read_model_plates(answer, chapters(1));
  ASSERT_EQ(plates.size(), 7u);
  std::set<std::string> ids;
  for (const PlateRecord& p : plates) {
    EXPECT_LE(p.id.size(), kPlateIdChars) << p.id;
    EXPECT_TRUE(ids.insert(p.id).second) << "repeated id " << p.id;
  }
  EXPECT_EQ(plates[0].id, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(plates[1].id, "abcdefghijklmnopqrstuv-2");
  EXPECT_EQ(plates[3].id, "net");
  EXPECT_EQ(plates[4].id, "net-5");
  // The suffix is the plate's one-based position. The fifth plate already took "net-5", so "Net-5"
  // in sixth place becomes "net-5-6".
  EXPECT_EQ(plates[5].id, "net-5-6");
  EXPECT_EQ(plates[6].id, "net-7");
}

TEST(ModelPlates, CasesFiledByChapter) {
  std::vector<ChapterRecord> chs = chapters(3);
  for (ChapterRecord& ch : chs) ch.cases.resize(1);
  chs[0].cases[0].category = "乙";   // a plate name: kept
  chs[1].cases[0].category = "杜撰";  // not a plate: filed
  std::vector<PlateRecord> plates(2);
  plates[0].name = "甲";
  plates[0].chapters = {"主题2"};
  plates[1].name = "乙";
  plates[1].chapters = {"第1章 主题1"};
  file_cases_under_plates(chs, plates);
  EXPECT_EQ(chs[0].cases[0].category, "乙");
  EXPECT_EQ(chs[1].cases[0].category, "甲");
  EXPECT_EQ(chs[2].cases[0].category, "");  // no plate covers it
}

}  // namespace
}  // namespace la
