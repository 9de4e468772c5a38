/*
 * Follows an outline from suggestion to confirmation. outline_suggestion picks a depth from the
 * text length, outline_preview shows the outline with position-based ids, and apply_outline_edits
 * uses such ids to change the record in place. outline_decision reads a user's reply, applies its
 * edits and extracts the limits, and confirm_outline_step ties these together through hooks. Tests
 * that change an outline start from a fresh copy made by outline().
 */
#include "library/outline.h"
#include "generate/core/outline_step.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/scripted_hooks.h"

namespace la {
namespace {

JsonValue parse(std::string_view text) { return json_parse(text).value(); }

// Two chapters of two sections each, and one plate per chapter.
LibraryRecord outline() {
  // Names carry their indices, so "节01" is section 1 of chapter 0 and a moved section can be
  // recognised. Plates refer to chapters by name, which is why a rename has to reach them too.
  LibraryRecord o;
  o.title = "标题";
  o.subject = "学科";
  o.category = "分类";
  o.description = "描述";
  for (int c = 0; c < 2; ++c) {
    ChapterRecord ch;
    ch.name = "章" + std::to_string(c);
    ch.summary = "章摘要" + std::to_string(c);
    for (int s = 0; s < 2; ++s)
      ch.sections.push_back(SectionRecord{"节" + std::to_string(c) + std::to_string(s), "节摘要",
                                          {{"点", 3}, {"点二", 3}}, {}, 4});
    o.chapters.push_back(ch);
    o.plates.push_back(PlateRecord{"p" + std::to_string(c), "板块" + std::to_string(c), "#4263eb", "", {"一"}, {},
                                   {ch.name}});
  }
  return o;
}

// Flattens the outline, with sections indented by two blanks, so that one comparison covers names,
// nesting and order.
std::vector<std::string> names(const LibraryRecord& o) {
  std::vector<std::string> out;
  for (const ChapterRecord& ch : o.chapters) {
    out.push_back(ch.name);
    for (const SectionRecord& s : ch.sections) out.push_back("  " + s.name);
  }
  return out;
}

TEST(OutlineSuggestion, ThresholdsAndReason) {
  // 2000 and 8000 already belong to the higher level: 1999 still gives "simple", 2000 gives
  // "detail".
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1999, R"({"depth":"simple","perSection":2,"maxSections":12,"label":"简单","reason":"有效内容仅 1999 字，建议用「简单」档（每节 2 题）避免灌水。"})"},
      {2000, R"({"depth":"detail","perSection":6,"maxSections":24,"label":"详细","reason":"有效内容 2000 字，建议用「详细」档（每节 6 题）。"})"},
      {8000, R"({"depth":"deep","perSection":10,"maxSections":36,"label":"超级详细","reason":"有效内容充足（8000 字），可用「超级详细」档（每节 10 题）。"})"},
  };
  for (const auto& [chars, json] : cases) EXPECT_EQ(json_to_string_pretty(outline_suggestion(chars)), json_to_string_pretty(parse(json))) << chars;
}

TEST(OutlinePreview, IdsByPositionAndPointCounts) {
  // Chapter and section ids count from 0, so "ch1s0" is the first section of the second chapter.
  // "points" is a number here, not the list.
  const JsonValue p = outline_preview(outline());
  EXPECT_EQ(json_to_string(*json_get(p, "chapters")),
            json_to_string(parse(R"([
      {"id":"ch0","name":"章0","summary":"章摘要0","sections":[{"id":"ch0s0","name":"节00","summary":"节摘要","points":2},{"id":"ch0s1","name":"节01","summary":"节摘要","points":2}]},
      {"id":"ch1","name":"章1","summary":"章摘要1","sections":[{"id":"ch1s0","name":"节10","summary":"节摘要","points":2},{"id":"ch1s1","name":"节11","summary":"节摘要","points":2}]}])")));
  EXPECT_EQ(json_to_string(*json_get(p, "plates")), R"([{"id":"p0","name":"板块0","points":1},{"id":"p1","name":"板块1","points":1}])");
  std::string keys;
  // The members are joined in order, so this also fixes their sequence.
  for (const JsonMember& m : p.as_object()) keys += std::string(m.key) + ",";
  EXPECT_EQ(keys, "title,subject,category,description,chapters,plates,");
}

TEST(OutlineEdits, ChaptersSectionsAndRenames) {
  struct Case {
    const char* name;
    const char* edits;
    std::vector<std::string> expected;
  };
  // The edited list replaces the old one: a chapter not mentioned is gone, as the first case
  // shows. In the case with four sections, "ch1s1" fetches a section from another chapter, the
  // empty name takes position 1 of ch0 and keeps "节01", "新节" is new since ch0 has no position 2,
  // and {} becomes "小节 4" from its place counted from 1. If no usable chapter would remain, the
  // old outline stands.
  const std::vector<Case> cases = {
      {"an id names the base and an empty name keeps its name", R"({"chapters":[{"id":"ch1","name":" "}]})",
       {"章1", "  节10", "  节11"}},
      {"without id the position names the base", R"({"chapters":[{"name":"新名"}]})", {"新名", "  节00", "  节01"}},
      {"all sections emptied leaves the chapters", R"({"chapters":[{"sections":[]},{"id":"ch1","sections":[]}]})",
       {"章0", "  节00", "  节01", "章1", "  节10", "  节11"}},
      {"sections by id, by position and new", R"({"chapters":[{"id":"ch0","sections":[{"id":"ch1s1"},{"name":""},{"name":"新节"},{}]}]})",
       {"章0", "  节11", "  节01", "  新节", "  小节 4"}},
      {"an unknown base starts empty and is named by its place", R"({"chapters":[{"id":"ch0"},{"id":"ch9","sections":[{"name":"x"}]}]})",
       {"章0", "  节00", "  节01", "主题2", "  x"}},
      {"a chapter without sections is dropped", R"({"chapters":[{"id":"ch9"},{"id":"ch1"}]})", {"章1", "  节10", "  节11"}},
      {"an empty chapter list changes nothing", R"({"chapters":[]})", {"章0", "  节00", "  节01", "章1", "  节10", "  节11"}},
  };
  for (const Case& c : cases) {
    // Edits change the record in place, so each row needs its own outline.
    LibraryRecord o = outline();
    apply_outline_edits(o, parse(c.edits));
    EXPECT_EQ(names(o), c.expected) << c.name;
  }

  LibraryRecord o = outline();
  apply_outline_edits(o, parse(R"({"title":" 新标题 ","subject":"  ","description":"","chapters":[{"id":"ch1","name":"改名","summary":"",
      "sections":[{"id":"ch1s0","summary":" 新摘要 "},{"summary":"只有摘要"}]}]})"));
  EXPECT_EQ(o.title, "新标题");
  // A blank subject keeps the old value, but an empty description is accepted as a wish to clear
  // it.
  EXPECT_EQ(o.subject, "学科");
  EXPECT_EQ(o.description, "");
  ASSERT_EQ(o.chapters.size(), 1u);
  EXPECT_EQ(o.chapters[0].summary, "改名") << "an emptied summary takes the name";
  EXPECT_EQ(o.chapters[0].sections[0].summary, "新摘要");
  EXPECT_EQ(o.chapters[0].sections[0].points.size(), 2u) << "a kept section keeps its points";
  // The second section has no id, so it takes position 1 of its chapter's base, ch1, and keeps
  // that name.
  EXPECT_EQ(o.chapters[0].sections[1].name, "节11");
  EXPECT_EQ(o.plates[1].chapters, std::vector<std::string>{"改名"}) << "plates follow the rename";
  // The edit dropped chapter 0, yet its plate still lists the chapter's name.
  EXPECT_EQ(o.plates[0].chapters, std::vector<std::string>{"章0"});

  LibraryRecord n = outline();
  apply_outline_edits(n, parse(R"({"chapters":[{"sections":[{"name":"全新","summary":" "}]}]})"));
  // Section 0 of chapter 0 is the candidate: renamed, its summary and points kept.
  EXPECT_EQ(n.chapters[0].sections[0].name, "全新");
  EXPECT_EQ(n.chapters[0].sections[0].summary, "节摘要");
  EXPECT_EQ(n.chapters[0].sections[0].points.size(), 2u);
  LibraryRecord fresh = outline();
  apply_outline_edits(fresh, parse(R"({"chapters":[{"id":"ch7","name":"新章","sections":[{"name":"全新","summary":" "}]}]})"));
  // Here the base "ch7" is unknown, so there is no old section to fall back on. The blank summary
  // takes the new name, the weight is 3 and the points are empty, unlike in the case above.
  EXPECT_EQ(fresh.chapters[0].sections[0].summary, "全新");
  EXPECT_EQ(fresh.chapters[0].sections[0].weight, 3);
  EXPECT_TRUE(fresh.chapters[0].sections[0].points.empty());
}

TEST(OutlineEdits, PlatesByIdPositionOrNew) {
  LibraryRecord o = outline();
  // The first entry finds its plate by id, the second by position 1, and the third is beyond the
  // two old plates and therefore new. Three hex digits are accepted as a colour; the five in
  // "#12345" and the word "red" are not.
  apply_outline_edits(o, parse(R"({"plates":[{"id":"p1","name":" 乙 ","color":"#ABC"},{"color":"#12345"},{"name":"丙","color":"red"}]})"));
  ASSERT_EQ(o.plates.size(), 3u);
  EXPECT_EQ(o.plates[0].id, "p1");
  EXPECT_EQ(o.plates[0].name, "乙");
  EXPECT_EQ(o.plates[0].color, "#ABC");
  // Both entries lead to the same old plate, so p1 appears twice in the result.
  EXPECT_EQ(o.plates[1].id, "p1") << "position 1 of the old list";
  EXPECT_EQ(o.plates[1].color, "#4263eb") << "four hex digits are no colour";
  // The id of a new plate is "p" plus its place counted from 1, hence p3 at index 2. Its unusable
  // colour gives way to a default.
  EXPECT_EQ(o.plates[2].id, "p3");
  EXPECT_EQ(o.plates[2].name, "丙");
  EXPECT_EQ(o.plates[2].color, "#4f7cff");
  EXPECT_TRUE(o.plates[2].points.empty());
}

TEST(NonnegIntegerPart, Table) {
  // The sign is judged before the fraction is cut off: -1e-300 would truncate to 0 but is refused
  // as negative, while -0.0 is not below zero and passes.
  const JsonValue three_nine(3.9), zero(0), neg_zero(-0.0), minus_one(-1), text("3"), huge(1e30),
      tiny_neg(-1e-300);
  EXPECT_EQ(nonneg_integer_part(&three_nine), 3u);
  EXPECT_EQ(nonneg_integer_part(&zero), 0u);
  EXPECT_EQ(nonneg_integer_part(&neg_zero), 0u);
  EXPECT_EQ(nonneg_integer_part(&minus_one), std::nullopt);
  EXPECT_EQ(nonneg_integer_part(&tiny_neg), std::nullopt);
  EXPECT_EQ(nonneg_integer_part(&text), std::nullopt);
  // A null pointer stands for an absent member and gives no value, like one of the wrong type.
  EXPECT_EQ(nonneg_integer_part(nullptr), std::nullopt);
  // Values beyond the range end at the maximum, because converting a double that does not fit into
  // an integer type is undefined in C++.
  EXPECT_EQ(nonneg_integer_part(&huge), std::numeric_limits<std::uint64_t>::max());
}

TEST(OutlineDecision, RepliesToDecisions) {
  struct Case {
    const char* reply;
    bool accepted;
    std::optional<std::uint64_t> per_section, total, cases;
    std::string note;
  };
  // Just the JSON value false declines; the text "no" still accepts. A declined reply yields no
  // limits even if it names some. A valid perSection beats depth (4.9 becomes 4), and an invalid
  // one falls back to it (-1 with "deep" gives 10). A questionCount of 0 means no limit, whereas a
  // caseCount of 0 is kept as zero. The note is passed on untrimmed.
  const std::vector<Case> cases = {
      {R"({"type":"confirm"})", true, {}, {}, {}, ""},
      {R"({"accepted":false,"perSection":3})", false, {}, {}, {}, ""},
      {R"({"accepted":"no"})", true, {}, {}, {}, ""},
      {R"({"perSection":-1,"depth":"deep"})", true, 10, {}, {}, ""},
      {R"({"perSection":4.9,"depth":"deep"})", true, 4, {}, {}, ""},
      {R"({"depth":"simple","questionCount":0,"caseCount":0})", true, 2, {}, 0, ""},
      {R"({"depth":"huge","questionCount":1e30,"caseCount":-2,"note":" 多练 "})", true, {}, UINT64_MAX, {}, " 多练 "},
      {R"({"questionCount":"5","note":7})", true, {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    LibraryRecord o = outline();
    OutlineDecision d = outline_decision(parse(c.reply), o);
    EXPECT_EQ(d.accepted, c.accepted) << c.reply;
    EXPECT_EQ(d.per_section, c.per_section) << c.reply;
    EXPECT_EQ(d.question_total, c.total) << c.reply;
    EXPECT_EQ(d.case_total, c.cases) << c.reply;
    EXPECT_EQ(d.note, c.note) << c.reply;
  }
  LibraryRecord o = outline();
  // Edits in a declined reply must leave the outline untouched.
  outline_decision(parse(R"({"accepted":false,"outline":{"title":"不应用"}})"), o);
  EXPECT_EQ(o.title, "标题");
  outline_decision(parse(R"({"edits":{"title":"从 edits 来"}})"), o);
  EXPECT_EQ(o.title, "从 edits 来");
  // "edits" is read when "outline" is absent; with both present, "outline" wins.
  outline_decision(parse(R"({"outline":{"title":"outline 优先"},"edits":{"title":"不用"}})"), o);
  EXPECT_EQ(o.title, "outline 优先");
}

TEST(ConfirmOutlineStep, AppliesLimitsAndNotes) {
  struct Case {
    const char* reply;
    OutlineTargets expected;
    std::string description;
  };
  // A case count of 500 is cut to 200 and a per-section count of 0 is raised to 1. The note is
  // added to the description on a new line, but without a line break when the edits have just
  // emptied the description.
  const std::vector<Case> cases = {
      {R"({"caseCount":500,"perSection":0})", {1, std::nullopt, 200}, "描述"},
      {R"({"questionCount":30,"note":"多出案例"})", {3, 30, 5}, "描述\n用户补充要求：多出案例"},
      {R"({"note":""})", {3, std::nullopt, 5}, "描述"},
      {R"({"outline":{"description":""},"note":"只要判断题"})", {3, std::nullopt, 5}, "用户补充要求：只要判断题"},
  };
  for (const Case& c : cases) {
    test::ScriptedHooks scripted;
    scripted.confirm_reply = parse(c.reply);
    HooksAdapter hooks = HooksAdapter::interactive(scripted);
    LibraryRecord o = outline();
    // Starting values; a limit that the reply does not mention must come out as it went in.
    OutlineTargets t{3, std::nullopt, 5};
    ASSERT_TRUE(confirm_outline_step(hooks, o, 2500, t).ok()) << c.reply;
    EXPECT_EQ(t.per_section, c.expected.per_section) << c.reply;
    EXPECT_EQ(t.question_total, c.expected.question_total) << c.reply;
    EXPECT_EQ(t.case_total, c.expected.case_total) << c.reply;
    EXPECT_EQ(o.description, c.description) << c.reply;
    // The order matters: progress 50, then the question to the user, then progress 57 once the
    // reply has been handled.
    EXPECT_EQ(scripted.log, (std::vector<std::string>{"progress outline 50 大纲已生成", "outline", "progress outline 57 大纲已确认"}));
    // 2500 characters lie between the thresholds 2000 and 8000.
    EXPECT_EQ(json_as_str(json_get(scripted.suggest, "depth")), "detail");
  }

  test::ScriptedHooks declining;
  // An empty reply stands for a user who did not confirm, and it ends the step with an error.
  declining.confirm_reply.reset();
  HooksAdapter hooks = HooksAdapter::interactive(declining);
  LibraryRecord o = outline();
  OutlineTargets t;
  auto status = confirm_outline_step(hooks, o, 10, t);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, "LA016");
  EXPECT_EQ(status.error().message, "用户未确认大纲");
  EXPECT_EQ(status.error().hint, "重新发起并确认大纲即可继续");

  // A reply whose edits make the outline too large is refused like a preset of that size.
  std::string many = R"({"outline":{"chapters":[{"id":"ch0","sections":[)";
  // The loop includes its upper bound, which gives one section more than the limit: 10001 against
  // 10000. Repeating one known id makes each entry a valid section.
  for (std::size_t i = 0; i <= kMaxOutlineSections; ++i) many += std::string(i ? "," : "") + R"({"id":"ch0s0"})";
  test::ScriptedHooks growing;
  growing.confirm_reply = parse(many + "]}]}}");
  HooksAdapter grown = HooksAdapter::interactive(growing);
  LibraryRecord big = outline();
  OutlineTargets g;
  auto refused = confirm_outline_step(grown, big, 10, g);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "LA009");
  EXPECT_TRUE(refused.error().message.starts_with("目录过大：共 10001 个小节")) << refused.error().message;

  // Without interactive hooks the outline stands and nothing is asked.
  HooksAdapter silent = HooksAdapter::silent();
  LibraryRecord kept = outline();
  OutlineTargets unchanged{3, std::nullopt, 5};
  // The step succeeds without a reply, so a run with silent hooks can go on with the outline and
  // targets it already has.
  ASSERT_TRUE(confirm_outline_step(silent, kept, 10, unchanged).ok());
  EXPECT_EQ(names(kept), names(outline()));
  EXPECT_EQ(unchanged.per_section, 3u);
}

}  // namespace
}  // namespace la
