/*
 * Feeds small library documents, written as JSON text, through build_knowledge_base and compares
 * parts of the result as compact text. A document grows from the inside out: one_section wraps
 * questions into a chapter, library wraps chapters and plates, build parses and converts the
 * whole, and at reads one member path back. Because text is compared, a changed member order fails
 * a test just as a changed value does. Ids such as "c0" and "p1" come from positions in the input,
 * so inserting a chapter or plate into a fixture shifts the expected values.
 */
#include "library/kb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/emit.h"
#include "base/json.h"
#include "library/richtext.h"
#include "support/scratch.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// A malformed fixture records a failure with its text and yields a default value, so the failed
// result is not dereferenced.
JsonValue parse(const std::string& text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()) << "\n" << text;
  return r.ok() ? *r : JsonValue();
}

// The base folder is where picture references start from; tests without picture files leave it at
// the temp folder. A refused document fails the test but still returns an empty KnowledgeBase, so
// documents that are meant to be refused call build_knowledge_base directly.
KnowledgeBase build(const std::string& library_json, const fs::path& base = fs::temp_directory_path()) {
  auto r = build_knowledge_base(parse(library_json), base);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(*r) : KnowledgeBase{};
}

// The compact text of a member path such as {"rk", "casePlate"}.
std::string at(const KnowledgeBase& kb, std::initializer_list<const char*> path) {
  // The walk stops at the first absent key and returns a marker naming it, which shows in the
  // failure message how far the path got.
  const JsonValue* v = &kb.base;
  for (const char* key : path) {
    v = json_get(*v, key);
    if (!v) return "<missing " + std::string(key) + ">";
  }
  return json_to_string(*v, kJsonCompactInOrder);
}

// Both arguments are raw JSON spliced in unescaped. An empty plates string leaves out the
// "knowledge" member altogether, while "[]" writes an empty plate list; the first test needs both
// forms.
std::string library(const std::string& chapters, const std::string& plates = "") {
  std::string out = R"({"schema":"plexa/v1","meta":{"title":"OS","slug":"os"},"chapters":)" + chapters;
  if (!plates.empty()) out += R"(,"knowledge":{"plates":)" + plates + "}";
  return out + "}";
}

// The questions come as a comma-separated list without brackets, and the result is a single
// chapter object, so callers add the brackets of the chapter list themselves.
std::string one_section(const std::string& questions, const std::string& chapter = "第一章") {
  return R"({"name":")" + chapter + R"(","sections":[{"name":"1.1","questions":[)" + questions + "]}]}";
}

TEST(KnowledgeBase, NeedsAnAreaOrACase) {
  // Three ways to have neither plates nor cases: no "knowledge" member, an empty plate list, and a
  // "knowledge" object without plates. Questions of other types, even essays, do not count as
  // content here.
  const std::vector<std::string> failing = {
      library("[" + one_section(R"({"type":"judge","answer":"对"},{"type":"essay","title":"e"})") + "]"),
      library("[" + one_section(R"({"type":"single"})") + "]", "[]"),
      R"({"schema":"plexa/v1","chapters":[],"knowledge":{}})",
  };
  for (const auto& doc : failing) {
    auto r = build_knowledge_base(parse(doc), fs::temp_directory_path());
    // This must be an assertion that ends the test, because the lines below read the error of a
    // failed result.
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().code, "LA009");
    EXPECT_EQ(r.error().message, "没有可转换的内容：既没有知识板块，也没有案例题。");
  }
  // One case is enough. No plate claims its chapter, so an area is made from the chapter: id "c"
  // plus position 0, with the chapter's name and without noCase, since it holds a case.
  EXPECT_EQ(at(build(library("[" + one_section(R"({"type":"case"})") + "]")), {"plates"}),
            R"([{"id":"c0","name":"第一章","color":"#4263eb"}])");
  // One plate is enough too, even an empty object. Its id counts from 0 and its default name from
  // 1, and noCase marks that no case landed in it.
  EXPECT_EQ(at(build(library("[]", R"([{}])")), {"plates"}),
            R"([{"id":"p0","name":"板块 1","color":"#4263eb","noCase":1}])");
}

TEST(KnowledgeBase, AreasAndKnowledgeNodes) {
  std::string plates = R"([{"id":"a","name":"甲","color":"#000000","lead":"  导语 ","points":[1,{"x":[2]}],"exam":["e"],
                            "diagramNote":" 注 ","diagram":"https://x.org/d.svg"},
                           {"id":"","name":""},
                           "not an object")";
  // Adds z3 to z13, so the number in each id equals the plate's position and the repeated "a"
  // lands at index 14.
  for (int i = 3; i < 14; ++i) plates += R"(,{"id":"z)" + std::to_string(i) + R"("})";
  plates += R"(,{"id":"a","name":"甲2","lead":"后来者"}])";
  const KnowledgeBase kb = build(library("[]", plates));
  const JsonArray& written = json_get(kb.base, "plates")->as_array();
  ASSERT_EQ(written.size(), 15u);
  EXPECT_EQ(json_to_string(written[0], kJsonCompactInOrder), R"({"id":"a","name":"甲","color":"#000000","noCase":1})");
  // An empty id or name is replaced just like a missing one. The entry at index 2 is a plain
  // string, yet it keeps its place as an empty plate, so later positions do not shift.
  EXPECT_EQ(json_to_string(written[1], kJsonCompactInOrder), R"({"id":"p1","name":"板块 2","color":"#0ca678","noCase":1})");
  EXPECT_EQ(json_to_string(written[2], kJsonCompactInOrder), R"({"id":"p2","name":"板块 3","color":"#e8590c","noCase":1})");
  // Default colours start over at position 13: it shows the colour that position 0 gets by default
  // elsewhere in these tests, and position 14 repeats that of position 1.
  EXPECT_EQ(json_to_string(written[13], kJsonCompactInOrder), R"({"id":"z13","name":"板块 14","color":"#4263eb","noCase":1})");
  EXPECT_EQ(json_to_string(written[14], kJsonCompactInOrder), R"({"id":"a","name":"甲2","color":"#0ca678","noCase":1})");
  // A repeated id keeps its place in kg and takes the later node; a web diagram is dropped.
  const JsonValue* kg = json_get(kb.base, "kg");
  ASSERT_TRUE(kg && kg->is_object());
  // The plate list keeps both "a" entries, but kg is keyed by id, so 15 plates give 14 nodes.
  EXPECT_EQ(kg->as_object().size(), 14u);
  EXPECT_EQ(kg->as_object()[0].key, "a");
  EXPECT_EQ(at(kb, {"kg", "a"}), R"({"lead":"后来者","points":[],"exam":[],"diagram":"","diagramNote":""})");
  EXPECT_EQ(at(kb, {"kg", "p1"}), R"({"lead":"","points":[],"exam":[],"diagram":"","diagramNote":""})");
  // The counts are summed over the plates, not over kg. The 2 points and 1 exam entry belong to
  // the first "a", whose node was replaced by one with empty lists.
  EXPECT_EQ(at(kb, {"meta", "counts"}), R"({"plates":15,"points":2,"exam":1,"cases":0,"rkChapters":0,"essays":0})");

  // Without the later duplicate the first node can be seen: lead and note are trimmed, while
  // points pass through with their own JSON types, here a number and an object.
  const KnowledgeBase first = build(library("[]", R"([{"id":"a","lead":"  导语 ","points":[1,{"x":[2]}],"exam":["e"],"diagramNote":" 注 "}])"));
  EXPECT_EQ(at(first, {"kg", "a"}), R"({"lead":"导语","points":[1,{"x":[2]}],"exam":["e"],"diagram":"","diagramNote":"注"})");
}

TEST(KnowledgeBase, DiagramsAndCaseFigures) {
  test::ScratchDir dir("kb");
  const fs::path pkg = dir.path();
  // The base folder is "content", a sibling of "resources", so the references below are found from
  // the package folder above the base.
  fs::create_directories(pkg / "content");
  test::spit(pkg / "resources" / "images" / "d.svg", "<svg><rect/></svg>");
  test::spit(pkg / "resources" / "images" / "p.png", "PNG");
  const std::string doc = library(
      "[" + one_section(R"({"type":"case","category":"fill","figure":"resources/images/p.png"},
                           {"type":"case","category":"fill","figure":"resources/images/none.png"},
                           {"type":"case","categoryLabel":"a","figure":"resources/images/d.svg"})") + "]",
      R"([{"id":"a","diagram":"resources/images/d.svg"},
          {"id":"b","diagram":"data:image/png;base64,AB\"C"},
          {"id":"c","diagram":"resources/images/none.svg"}])");
  const KnowledgeBase kb = build(doc, pkg / "content");
  // An SVG file goes in as its own markup, not as an address.
  EXPECT_EQ(at(kb, {"kg", "a", "diagram"}), R"("<svg><rect/></svg>")");
  // A picture given as a data URL is wrapped in an img tag. Its quote becomes &quot;, as a bare
  // one would end the src attribute early.
  EXPECT_EQ(at(kb, {"kg", "b", "diagram"}), R"("<img src=\"data:image/png;base64,AB&quot;C\" alt=\"\">")");
  // A diagram whose file is missing leaves an empty string, so the member is still there for a
  // reader of kg.
  EXPECT_EQ(at(kb, {"kg", "c", "diagram"}), R"("")");
  // "UE5H" is the base64 of the three bytes "PNG" written above. In contrast to a diagram, a case
  // figure that can't be found leaves out the "fig" member. Without a title, "cat" falls back to
  // the chapter name.
  EXPECT_EQ(at(kb, {"cases", "fill"}),
            R"([{"cat":"第一章","q":"","a":"","fig":"data:image/png;base64,UE5H","k":"","ch":"第一章","sec":"1.1"},)"
            R"({"cat":"第一章","q":"","a":"","k":"","ch":"第一章","sec":"1.1"}])");
  // An SVG figure is stored under "svg" as the last member, instead of under "fig". The label "a"
  // matches the plate's id.
  EXPECT_EQ(at(kb, {"cases", "plate", "a"}),
            R"([{"q":"","a":"","k":"","ch":"第一章","sec":"1.1","svg":"<svg><rect/></svg>"}])");
}

TEST(KnowledgeBase, CaseTextsAndAnswers) {
  struct Case {
    const char* name;
    // JSON members spliced in after the type, without the leading comma; an empty string gives a
    // bare case.
    std::string fields;
    std::string q;
    std::string a;
  };
  // A title of blanks still gives empty brackets, whereas the empty title in the next test gives
  // none, so emptiness is judged before trimming. Sub-questions are numbered from 1 and parted by
  // a blank line. The analysis keeps its leading "\n\n" even when no sub-question stands before
  // it, and a sub-question that is not an object still uses up a number.
  const std::vector<Case> cases = {
      {"nothing at all", "", "", ""},
      {"blank title still brackets", R"("title":"   ")", "【】", ""},
      {"title and material", R"("title":" 标题 ","material":" 材料 ")", "【标题】\n\n材料", ""},
      {"material only", R"("material":"材料")", "材料", ""},
      {"analysis without sub-questions", R"("analysis":" 解析 ")", "", "\n\n【解析】\n解析"},
      {"sub-questions and analysis",
       R"("subQuestions":[{"stem":" 问一 ","answer":" 答一 "},{"stem":"问二","answer":"答二"}],"analysis":"总")", "",
       "（1）问一\n答一\n\n（2）问二\n答二\n\n【解析】\n总"},
      {"sub-question of another kind", R"("subQuestions":["x"])", "", "（1）\n"},
  };
  for (const auto& c : cases) {
    std::string q = R"({"type":"case")";
    if (!c.fields.empty()) q += "," + c.fields;
    const KnowledgeBase kb = build(library("[" + one_section(q + "}") + "]"));
    // With no plates, a case without a special category falls to the area of chapter 0, hence
    // "c0".
    const JsonValue* list = json_get(*json_get(*json_get(kb.base, "cases"), "plate"), "c0");
    ASSERT_TRUE(list && list->is_array() && list->as_array().size() == 1) << c.name;
    EXPECT_EQ(json_as_str(json_get(list->as_array()[0], "q")), c.q) << c.name;
    EXPECT_EQ(json_as_str(json_get(list->as_array()[0], "a")), c.a) << c.name;
  }
}

TEST(KnowledgeBase, SpecialListsKeepTheirMemberOrder) {
  // The category decides which list a case joins, and it is compared exactly, without trimming.
  const KnowledgeBase kb = build(library("[" + one_section(R"(
      {"type":"case","category":"pred","title":" 预测 ","material":"m","quickNote":" 记 ","difficulty":"易"},
      {"type":"case","category":"ai","title":"","difficulty":"易"},
      {"type":"case","category":"iot","title":"边缘","difficulty":"难"},
      {"type":"case","category":"iot","title":"边缘2"},
      {"type":"case","category":"pred ","title":"带空格"})") + "]"));
  // A "pred" entry takes its trimmed title as "tag" and a fixed "hot" of 0; the difficulty given
  // in the input does not show up.
  EXPECT_EQ(at(kb, {"cases", "pred"}),
            R"([{"tag":"预测","hot":0,"q":"【预测】\n\nm","a":"","k":"记","ch":"第一章","sec":"1.1"}])");
  // The empty title makes "cat" fall back to the chapter name. Difficulty "易" selects the basic
  // level and the group that goes with it.
  EXPECT_EQ(at(kb, {"cases", "ai"}),
            R"([{"cat":"第一章","lvl":"基础","q":"","a":"","k":"","ch":"第一章","sec":"1.1","group":"基础辨析"}])");
  // Both a hard case and one without a difficulty end up at the advanced level, so that is also
  // the default.
  EXPECT_EQ(at(kb, {"cases", "iot"}),
            R"([{"cat":"边缘","lvl":"进阶","q":"【边缘】","a":"","k":"","ch":"第一章","sec":"1.1","group":"进阶实战"},)"
            R"({"cat":"边缘2","lvl":"进阶","q":"【边缘2】","a":"","k":"","ch":"第一章","sec":"1.1","group":"进阶实战"}])");
  // A special list without cases is still written, as an empty array.
  EXPECT_EQ(at(kb, {"cases", "fill"}), "[]");
  // "pred " is no special category: it lands in the chapter's area.
  EXPECT_EQ(at(kb, {"cases", "plate"}),
            R"({"c0":[{"q":"【带空格】","a":"","k":"","ch":"第一章","sec":"1.1"}]})");
  // Special categories are counted next to areas, in the order in which they first receive a case.
  // "fill" received none and is absent.
  EXPECT_EQ(at(kb, {"rk", "casePlate"}), R"({"pred":1,"ai":1,"iot":2,"c0":1})");
  EXPECT_EQ(at(kb, {"rk", "plateName"}),
            R"({"c0":"第一章","pred":"★ 10月预测","ai":"AI 基础与辨析","iot":"物联网与边缘计算"})");
  // 1 pred, 1 ai, 2 iot and 1 in the chapter's area make 5.
  EXPECT_EQ(at(kb, {"meta", "counts", "cases"}), "5");
}

TEST(KnowledgeBase, CasesFindTheirArea) {
  // The label is tried first, trimmed, against plate names and ids: " 乙 " finds b and "a" finds a.
  // The unknown label falls back to the chapter, which a and b both list, and the first of them
  // gets the case. Chapter two is listed by no plate, so its two cases share a new area, c1.
  const std::string chapters =
      "[" + one_section(R"({"type":"case","categoryLabel":" 乙 ","title":"按名"},
                           {"type":"case","categoryLabel":"a","title":"按 id"},
                           {"type":"case","categoryLabel":"无此板块","title":"按章"})", "第一章") +
      "," + one_section(R"({"type":"case","title":"章区 1"},{"type":"case","title":"章区 2"})", "第二章") +
      "," + one_section(R"({"type":"essay"})", "第三章") + "]";
  // The empty string and the number 5 in the chapter list of a match no chapter and leave the
  // results untouched.
  const std::string plates = R"([{"id":"a","name":"甲","chapters":["第一章","",5]},
                                 {"id":"b","name":"乙","chapters":["第一章","第三章"]},
                                 {"id":"idle","name":"闲"}])";
  const KnowledgeBase kb = build(library(chapters, plates));
  // The area c1 is appended behind the plates. Its id comes from chapter position 1, but its
  // colour from position 3 in this list. Chapter three adds no area because it has no case.
  EXPECT_EQ(at(kb, {"plates"}),
            R"([{"id":"a","name":"甲","color":"#4263eb"},{"id":"b","name":"乙","color":"#0ca678"},)"
            R"({"id":"idle","name":"闲","color":"#e8590c","noCase":1},{"id":"c1","name":"第二章","color":"#9c36b5"}])");
  // An area made from a chapter gets a kg node as well, with a fixed lead and empty lists.
  EXPECT_EQ(at(kb, {"kg", "c1"}),
            R"({"lead":"本章案例归类（未在知识图谱中单独梳理）。","points":[],"exam":[],"diagram":"","diagramNote":""})");
  // Area lists appear in the order their areas first get a case.
  std::vector<std::string> order;
  for (const auto& m : json_get(*json_get(kb.base, "cases"), "plate")->as_object()) order.emplace_back(m.key);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c1"}));
  EXPECT_EQ(at(kb, {"cases", "plate", "a"}),
            R"([{"q":"【按 id】","a":"","k":"","ch":"第一章","sec":"1.1"},{"q":"【按章】","a":"","k":"","ch":"第一章","sec":"1.1"}])");
  EXPECT_EQ(at(kb, {"rk", "casePlate"}), R"({"b":1,"a":2,"c1":2})");
  // Chapter statistics: the first area listing a chapter wins; others fall back to "c" + position.
  const JsonArray& stats = json_get(*json_get(kb.base, "rk"), "chapters")->as_array();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(json_as_str(json_get(stats[0], "plate")), "a");
  EXPECT_EQ(json_as_str(json_get(stats[1], "plate")), "c1");
  // Chapter three has no case, but plate b lists it, so its statistics still point there.
  EXPECT_EQ(json_as_str(json_get(stats[2], "plate")), "b");
  // Without case tags, caseTop lists areas by display name (chapter areas) or id.
  EXPECT_EQ(at(kb, {"rk", "caseTop"}), R"([["a",2],["第二章",2],["b",1]])");
}

TEST(KnowledgeBase, ChapterPositionsCountEveryChapter) {
  // The second entry is not an object. It still takes position 1, so the last chapter becomes
  // "c2", not "c1".
  const std::string chapters = R"([{"name":"无题章","sections":[]},"not a chapter",)" +
                               one_section(R"({"type":"case"},{"type":"single"},{})", "第三章") + "]";
  const KnowledgeBase kb = build(library(chapters));
  // Chapters without cases get no area. The single area therefore takes the first default colour
  // although its id says 2.
  EXPECT_EQ(at(kb, {"plates"}), R"([{"id":"c2","name":"第三章","color":"#4263eb"}])");
  EXPECT_EQ(at(kb, {"rk", "plateName"}), R"({"c0":"无题章","c1":"","c2":"第三章"})");
  // The question without a type counts towards "total" and also towards "ch": 3 in total less 1
  // case gives 2. The overview below reports just 1 under "choice", so the two numbers are not
  // interchangeable.
  EXPECT_EQ(at(kb, {"rk", "chapters"}),
            R"([{"name":"无题章","secs":0,"total":0,"ch":0,"ca":0,"es":0,"plate":"c0","kps":[]},)"
            R"({"name":"","secs":0,"total":0,"ch":0,"ca":0,"es":0,"plate":"c1","kps":[]},)"
            R"({"name":"第三章","secs":1,"total":3,"ch":2,"ca":1,"es":0,"plate":"c2","kps":[]}])");
  EXPECT_EQ(at(kb, {"rk", "overview"}), R"({"total":3,"chapters":3,"sections":1,"choice":1,"case":1,"essay":0})");
  EXPECT_EQ(at(kb, {"meta", "counts", "rkChapters"}), "3");
}

TEST(KnowledgeBase, TagStatisticsAreOrderedAndCut) {
  // 20 tags once each, "z" twice in one question and the number 7 twice: kps keeps 14,
  // ties in byte order ("7" before "z").
  std::string tags = R"("z","z")";
  // The tags are added from t19 down to t00, so the ascending order expected below can come from
  // sorting alone, not from input order.
  for (int i = 19; i >= 0; --i) tags += ",\"t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\"";
  std::string case_tags;
  for (int i = 0; i < 50; ++i) case_tags += std::string(i ? "," : "") + "\"c" + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
  std::string sections;
  // Section s holds s % 3 + 1 cases, which gives six sections each with 1, 2 and 3 cases: 6 + 12 +
  // 18 = 36. As each case carries all fifty c tags, every one of those tags reaches 36.
  for (int s = 0; s < 18; ++s) {
    std::string qs;
    for (int k = 0; k <= s % 3; ++k) qs += std::string(k ? "," : "") + R"({"type":"case","tags":[)" + case_tags + "]}";
    sections += std::string(s ? "," : "") + R"({"name":"s)" + std::to_string(s) + R"(","questions":[)" + qs + "]}";
  }
  const std::string chapters = "[" + one_section(R"({"type":"single","tags":[)" + tags + R"(,7,7]})") +
                               R"(,{"name":"多节","sections":[)" + sections + "]}]";
  const KnowledgeBase kb = build(library(chapters));

  // Two tags with count 2 plus t00 to t11 with count 1 fill the 14 places; t12 to t19 are cut. The
  // number 7 is counted as the text "7".
  std::string kps = R"([["7",2],["z",2])";
  for (int i = 0; i < 12; ++i) kps += R"(,["t)" + std::string(i < 10 ? "0" : "") + std::to_string(i) + R"(",1])";
  const JsonArray& stats = json_get(*json_get(kb.base, "rk"), "chapters")->as_array();
  EXPECT_EQ(json_to_string(*json_get(stats[0], "kps"), kJsonCompactInOrder), kps + "]");

  const JsonArray& top = json_get(*json_get(kb.base, "rk"), "caseTop")->as_array();
  // Of the 50 equally frequent tags 46 are kept, in byte order, so c45 is the last one and c46 to
  // c49 fall away.
  ASSERT_EQ(top.size(), 46u);
  EXPECT_EQ(json_to_string(top.front(), kJsonCompactInOrder), R"(["c00",36])");
  EXPECT_EQ(json_to_string(top.back(), kJsonCompactInOrder), R"(["c45",36])");

  std::vector<std::string> secs;
  for (const auto& pair : json_get(*json_get(kb.base, "rk"), "caseSecArr")->as_array())
    secs.push_back(json_to_string(pair, kJsonCompactInOrder));
  // Sections with equal counts stay in document order: s2 stands before s11, which byte order
  // would reverse. Sixteen pairs are kept, so s12 and s15 are missing from the last group.
  const std::vector<std::string> expected = {
      R"(["s2",3])",  R"(["s5",3])",  R"(["s8",3])",  R"(["s11",3])", R"(["s14",3])", R"(["s17",3])",
      R"(["s1",2])",  R"(["s4",2])",  R"(["s7",2])",  R"(["s10",2])", R"(["s13",2])", R"(["s16",2])",
      R"(["s0",1])",  R"(["s3",1])",  R"(["s6",1])",  R"(["s9",1])"};
  EXPECT_EQ(secs, expected);
}

TEST(KnowledgeBase, EssaysAndCountTags) {
  const std::string forty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // The closing case is needed because a document with neither plates nor cases is refused.
  const KnowledgeBase kb = build(library(
      "[" + one_section(R"({"type":"essay","title":" 论述题 "},{"type":"essay","requirements":" )" + forty +
                        R"( "},{"type":"essay"},{"type":"case"})") + "]"));
  // An essay is listed by its trimmed title, else by the first 30 characters of its trimmed
  // requirements, else as empty text. The cut counts characters rather than bytes, as these take
  // three bytes apiece in UTF-8.
  EXPECT_EQ(at(kb, {"rk", "essays"}), R"(["论述题","一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",""])");
  EXPECT_EQ(at(kb, {"meta", "counts", "essays"}), "3");

  // The number 1 and the text "1" are the same tag, so it counts 2. The object {} is counted as
  // empty text.
  const JsonValue q1 = parse(R"({"tags":[1,"1","b","a","b",{}]})");
  // Tags that are not an array, and a question that is not an object, add nothing and cause no
  // error.
  const JsonValue q2 = parse(R"({"tags":"not an array"})");
  const JsonValue q3 = parse(R"("not a question")");
  const auto pairs = count_tags({&q1, &q2, &q3});
  // Higher counts come first and ties follow in byte order, which puts the empty tag before "a".
  const std::vector<std::pair<std::string, size_t>> expected = {{"1", 2}, {"b", 2}, {"", 1}, {"a", 1}};
  EXPECT_EQ(pairs, expected);
}

TEST(KnowledgeBase, MetaAndHeaderTexts) {
  // The single plate is there so that the document is accepted.
  const KnowledgeBase kb = build(R"({"schema":"plexa/v1","meta":{"title":"操作系统","slug":"os","sourceFile":"os.md",
      "license":"CC0","rights":"自编","author":"某"},"chapters":[],"knowledge":{"plates":[{"id":"x"}]}})");
  EXPECT_EQ(kb.title, "操作系统 · 学习资料");
  EXPECT_EQ(kb.slug, "os");
  EXPECT_EQ(kb.source_file, "os.md");
  EXPECT_EQ(kb.license, "CC0");
  EXPECT_EQ(kb.rights, "自编");
  const JsonValue* meta = json_get(kb.base, "meta");
  ASSERT_NE(meta, nullptr);
  std::vector<std::string> keys;
  for (const auto& m : meta->as_object()) keys.emplace_back(m.key);
  // "title" is rewritten with a suffix, "sourceFile" does not appear under its own name, and a
  // member such as "author" is carried over at the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "source", "builtAt", "counts", "slug", "license", "rights",
                                            "author"}));
  EXPECT_EQ(at(kb, {"meta", "title"}), R"("操作系统 · 学习资料")");
  EXPECT_EQ(at(kb, {"meta", "author"}), R"("某")");
  // The script text opens with a block comment; its first line, up to the line break, carries the
  // suffixed title.
  EXPECT_EQ(kb_js_text(kb).substr(0, kb_js_text(kb).find('\n')), "/* 操作系统 · 学习资料 · 学习资料数据（转换生成）");
}

}  // namespace
}  // namespace la
