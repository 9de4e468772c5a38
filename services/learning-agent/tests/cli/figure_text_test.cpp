// Texts that look like markup to the package's script rule ("javascript:", event attributes,
// foreignObject, quoted web references), hostile ones from a table and random ones from a
// seeded generator, carried into every drawn figure by every road that draws one: the mock
// road (from a preset outline and from notes), the model road (plates, question and case
// figures) and `interact` (names edited in the confirm reply). Each package the agent writes
// must pass its own strict verification, and every plate it drew keeps its diagram in kb.js.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/json.h"
#include "support/fake_deepseek.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// Mixed letter case, spaces or a tab before "=", repeated fragments and ready-made character
// references are all in here, so a check that knows one spelling is tried against its variants.
// These entries lead every list that texts() returns, so low indexes into such a list are hostile
// table entries.
const std::vector<std::string> kHostile = {
    "javascript:alert(1)",
    "网页安全：JavaScript:void(0) 与 jAvAsCrIpT:",
    "<a href=\"javascript:x\">点我</a>",
    "foreignObject 嵌入 HTML",
    "FOREIGNOBJECT 与 foreignobjectforeignObject",
    "按钮 onclick=alert(1) 会执行",
    "事件属性 onload =x 与 onmouse-over\t= y",
    "<script>alert('x')</script>",
    "href='http://evil.example' 与 href=\"//evil\"",
    "a&b<c>d\"e'f = g : h",
    "on=1 on =2 onx= 3",
    "&#58; &amp; &lt;script",
};

// Pieces the random texts are made of: rule fragments, markup characters, and ordinary text.
const std::vector<std::string> kPieces = {
    "javascript", "JavaScript", ":", "=", " ", "\t", "on", "click", "load", "-", "foreign", "Object", "object",
    "href", "'", "\"", "//", "http", "<", ">", "&", "script", "栈", "队列：", "说明", "a", "Z", "1", "（关联：x）",
};

// Joins one to ten pieces, so a rule fragment can arise across a join: "on", "click" and "=" in a
// row give "onclick=". The same generator state gives the same text.
std::string random_text(std::mt19937& rng) {
  std::string out;
  for (std::size_t n = 1 + rng() % 10; n > 0; --n) out += kPieces[rng() % kPieces.size()];
  return out + "要点";  // never blank, so no entry is skipped as empty
}

// The hostile table first, then random texts: at least `n` of them.
std::vector<std::string> texts(std::uint32_t seed, std::size_t n) {
  // The standard fixes mt19937's output for a seed, and random_text takes plain remainders instead
  // of a distribution, whose results may differ between libraries. A failing seed can therefore be
  // run again with the same texts.
  std::mt19937 rng(seed);
  // The table is copied whole before any padding, so a request for fewer than its 12 entries still
  // returns all 12. A request for 40 adds 28 random texts.
  std::vector<std::string> out = kHostile;
  while (out.size() < n) out.push_back(random_text(rng));
  return out;
}

// Uses EXPECT because ASSERT needs a function that returns void. After bad JSON the caller goes on
// with a default value, and the test is already marked as failed.
JsonValue parse(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text.substr(0, 600);
  return v.ok() ? v.value() : JsonValue();
}

JsonValue object_with(std::string_view key, JsonValue value) {
  JsonValue o = JsonValue::object();
  json_set(o, key, std::move(value));
  return o;
}

JsonValue strings(const std::vector<std::string>& list) {
  JsonValue a = JsonValue::array();
  for (const std::string& s : list) a.push(s);
  return a;
}

// Chapters of two sections ("场所", "过程") whose names and points are the texts, in turn.
JsonValue outline_of(const std::vector<std::string>& t) {
  JsonValue chapters = JsonValue::array();
  // One counter runs through all chapters. A section takes four texts and a chapter two more, so
  // six chapters take 60. With 40 texts each is used at least once, and the count wraps: the fifth
  // chapter is named t[48 % 40], which is t[8], the same as the first.
  std::size_t k = 0;
  const auto next = [&] { return t[k++ % t.size()]; };
  for (int c = 0; c < 6; ++c) {
    JsonValue sections = JsonValue::array();
    for (const char* name : {"场所", "过程"}) {
      JsonValue s = JsonValue::object();
      json_set(s, "name", name);
      json_set(s, "summary", next());
      json_set(s, "weight", 3);
      json_set(s, "points", strings({"**" + next() + "**：" + next(), next()}));
      sections.push(std::move(s));
    }
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", next());
    json_set(ch, "summary", next());
    json_set(ch, "weight", 3);
    json_set(ch, "sections", std::move(sections));
    chapters.push(std::move(ch));
  }
  JsonValue o = JsonValue::object();
  json_set(o, "title", "网页安全");
  json_set(o, "chapters", std::move(chapters));
  return o;
}

// Reads a run of neighbouring texts from `at`, wrapping at the end of the list. A flow or layers
// figure uses four, the title and three items. A table uses five: the title, two columns and one
// row of two cells.
JsonValue figure_of(const std::vector<std::string>& t, std::size_t at, bool table) {
  JsonValue f = JsonValue::object();
  json_set(f, "kind", table ? "table" : (at % 2 ? "layers" : "flow"));
  json_set(f, "title", t[at % t.size()]);
  if (!table) {
    json_set(f, "items", strings({t[(at + 1) % t.size()], t[(at + 2) % t.size()], t[(at + 3) % t.size()]}));
    return f;
  }
  json_set(f, "columns", strings({t[(at + 1) % t.size()], t[(at + 2) % t.size()]}));
  JsonValue rows = JsonValue::array();
  rows.push(strings({t[(at + 3) % t.size()], t[(at + 4) % t.size()]}));
  json_set(f, "rows", std::move(rows));
  return f;
}

// Gives two sections of three questions, each with a figure. The section names must stay the ones
// outline_of gives to its chapters.
JsonValue questions_of(const std::vector<std::string>& t) {
  const std::string analysis = "结论：浏览器只在地址栏或链接里把这种写法当作脚本执行，作为普通文字显示时并不会执行，判断时看它出现的位置。";
  JsonValue sections = JsonValue::array();
  std::size_t at = 0;
  for (const char* s : {"场所", "过程"}) {
    JsonValue qs = JsonValue::array();
    // The step of 5 is the most texts figure_of reads, so neighbouring figures share none. The
    // starts are 0, 5, 10, 15, 20 and 25, which gives flow, layers, table, then layers, flow,
    // table.
    for (int i = 0; i < 3; ++i, at += 5) {
      JsonValue q = JsonValue::object();
      json_set(q, "type", "single");
      json_set(q, "stem", std::string(s) + "：下面哪种写法在图中出现？" + std::to_string(i));
      json_set(q, "options", strings({"甲", "乙", "丙", "丁"}));
      json_set(q, "answer", "A");
      json_set(q, "analysis", analysis);
      json_set(q, "figure", figure_of(t, at, i == 2));
      qs.push(std::move(q));
    }
    JsonValue e = JsonValue::object();
    json_set(e, "chapter", "");
    json_set(e, "section", s);
    json_set(e, "questions", std::move(qs));
    sections.push(std::move(e));
  }
  return object_with("sections", std::move(sections));
}

// Four cases, the number the model test asks for with --cases. Their figures start at texts 1, 8,
// 15 and 22, which gives layers, table, layers, table.
JsonValue cases_of(const std::vector<std::string>& t) {
  JsonValue cases = JsonValue::array();
  for (std::size_t i = 0; i < 4; ++i) {
    JsonValue c = parse(R"({"background":"某网站的评论区允许用户输入链接。","scenario":"有人提交了一段看似普通的文字。",
      "analysis":"先判断文字出现的位置，再判断是否会被当作地址。","conclusion":"作为文字显示时不执行。","difficulty":"中",
      "questions":[{"stem":"会执行吗？","answer":"不会，它只是文字。"}]})");
    json_set(c, "title", t[(i * 3) % t.size()]);
    json_set(c, "figure", figure_of(t, i * 7 + 1, i % 2 == 1));
    cases.push(std::move(c));
  }
  return object_with("cases", std::move(cases));
}

// Plate i starts at text i * 4, so the names are t[0], t[4] and so on up to t[20]. The last points
// reach into the next plate's texts, and t[i * 4 + 4] is left out because it is that plate's name.
JsonValue plates_of(const std::vector<std::string>& t) {
  JsonValue plates = JsonValue::array();
  for (std::size_t i = 0; i < 6; ++i) {
    JsonValue p = JsonValue::object();
    json_set(p, "name", t[(i * 4) % t.size()]);
    json_set(p, "lead", t[(i * 4 + 1) % t.size()]);
    json_set(p, "points", strings({"**" + t[(i * 4 + 2) % t.size()] + "**：" + t[(i * 4 + 3) % t.size()],
                                   t[(i * 4 + 5) % t.size()], t[(i * 4 + 6) % t.size()], t[(i * 4 + 7) % t.size()]}));
    json_set(p, "exam", strings({t[(i + 8) % t.size()]}));
    plates.push(std::move(p));
  }
  return object_with("plates", std::move(plates));
}

// Serialises twice: the value becomes JSON text, and that text becomes a JSON string literal with
// its own quotes. The model's reply travels as a string inside the fake's rule, so its inner
// quotes have to be escaped.
std::string quoted(const JsonValue& v) {
  std::string s;
  json_write_string(s, json_to_string(v));
  return s;
}

// `match` is pasted in without escaping, so it must hold no quote or backslash. The content may
// hold anything, since quoted() escapes it.
std::string rule(std::string_view match, const JsonValue& content) {
  return std::string(R"({"match":")") + std::string(match) + R"(","responses":[{"content":)" + quoted(content) + "}]}";
}

// What the page does: JSON.parse of the text after "window.KB=" without its final ";".
JsonValue page_kb(const std::string& js) {
  // The marker is 10 characters long. For "window.KB={};\n", 14 characters with the marker at 0,
  // the length passed to substr is 14 - 0 - 10 - 2 = 2, which leaves "{}".
  const std::string marker = "window.KB=";
  const std::size_t at = js.find(marker);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos || !js.ends_with(";\n")) return JsonValue();
  return parse(js.substr(at + marker.size(), js.size() - at - marker.size() - 2));
}

class FigureText : public ::testing::Test {
 protected:
  // Runs the real binary with the scratch folder as its working directory, so relative names in
  // the arguments land there. `input` carries the replies that `interact` reads.
  test::ProcessResult agent(std::vector<std::string> args, std::vector<std::string> env = {}, std::string input = {}) {
    args.insert(args.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.timeout_seconds = 120;
    opts.env = std::move(env);
    opts.input = std::move(input);
    return test::run_process(args, opts);
  }

  // The package verifies strictly, draws at least `figures` SVG files, and every plate of
  // kb.js keeps its diagram.
  void expect_sound(const std::string& label, const std::string& out, const std::string& app, std::size_t figures) {
    std::string root;
    for (const auto& entry : fs::directory_iterator(dir_.path() / out))
      if (entry.is_directory()) root = entry.path().string();
    ASSERT_FALSE(root.empty()) << label;
    auto v = agent({"verify", root, "--strict"});
    EXPECT_EQ(v.status, 0) << label << "\n" << v.out << v.err;
    std::size_t svgs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) svgs += entry.path().extension() == ".svg";
    EXPECT_GE(svgs, figures) << label;
    const JsonValue kb = page_kb(test::slurp(dir_.path() / app / "kb.js"));
    // The package's plates, each with its drawn diagram (kb.js adds diagram-less plates of its
    // own for chapters whose cases no plate covers).
    const JsonValue doc = parse(test::slurp(fs::path(root) / "content" / "library.json"));
    const JsonValue* plates = json_get(*json_get(doc, "knowledge"), "plates");
    const JsonValue* kg = json_get(kb, "kg");
    // An empty plate list is a failure here, because the loop below would otherwise pass without
    // checking a diagram. ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(plates && plates->is_array() && !plates->as_array().empty() && kg) << label;
    for (const JsonValue& p : plates->as_array()) {
      // The walk goes from the package's plates to kb.js, looking each one up in "kg" by its id.
      // Going the other way would also meet plates that were not drawn.
      const JsonValue* node = json_get(*kg, json_text(p, "id"));
      EXPECT_TRUE(node && json_text(*node, "diagram").starts_with("<svg")) << label << ": " << json_text(p, "name");
    }
  }

  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  // Each test gets its own folder, but the seeds looped over inside one test share it. That is why
  // the output, outline and app names there carry the seed.
  test::ScratchDir dir_{"figure-text"};
};

const std::vector<std::string> kNoKey = {"DEEPSEEK_API_KEY="};
// Built from the test data folder because the agent runs in the scratch folder, where a path
// relative to the sources would not resolve.
const std::string kNotes = std::string(AGENT_TEST_DATA) + "/generate/notes.md";

// The outline supplies the hostile names, while the notes file is an ordinary source. The floor of
// 6 figures equals the number of chapters outline_of builds.
TEST_F(FigureText, MockRoadFromPresetOutlines) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const std::string name = "preset-" + std::to_string(seed);
    test::spit(at(name + ".json"), json_to_string(outline_of(texts(seed, 40))));
    auto r = agent({"generate", "--mock", "--topic", "网页安全", "--outline", name + ".json", "--source", kNotes,
                    "--slug", "web-sec", "--out", name, "--emit", "app", "--app-dir", name + "-app", "--quiet"},
                   kNoKey);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound(name, name, name + "-app", 6);
  }
}

TEST_F(FigureText, MockRoadFromNotes) {
  const std::vector<std::string> t = texts(4, 24);
  std::string notes;
  // Every third text is a top heading and the two after it are second-level ones, so 24 texts give
  // 8 groups. Each text is also the opening of the paragraph before its own heading, with t[0]
  // closing the circle in the last one.
  for (std::size_t i = 0; i < t.size(); ++i)
    notes += (i % 3 == 0 ? "# " : "## ") + t[i] + "\n\n" + t[(i + 1) % t.size()] + "，这是关于网页安全的一段说明文字，用来凑够篇幅。\n\n";
  auto r = agent({"generate", "--mock", "--topic", "网页安全", "--text", notes, "--slug", "web-sec", "--out", "notes", "--emit", "app",
                  "--app-dir", "notes-app", "--quiet"},
                 kNoKey);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_sound("notes", "notes", "notes-app", 1);
}

TEST_F(FigureText, ModelRoadPlatesQuestionAndCaseFigures) {
  for (std::uint32_t seed : {5u, 6u}) {
    const std::vector<std::string> t = texts(seed, 40);
    // Each rule ties a phrase to one canned reply, in turn the outline, the questions, the cases
    // and the plates. The fake must outlive the agent run below, which is pointed at its base URL.
    test::FakeDeepseek fake(R"({"rules":[)" + rule("资深课程设计师", outline_of(t)) + "," + rule("命题专家", questions_of(t)) + "," +
                            rule("案例教学专家", cases_of(t)) + "," + rule("知识图谱设计师", plates_of(t)) + "]}");
    const std::string name = "model-" + std::to_string(seed);
    auto r = agent({"generate", "--topic", "网页安全", "--source", kNotes, "--cases", "4", "--slug", "web-sec",
                    "--out", name, "--emit", "app", "--app-dir", name + "-app", "--quiet"},
                   {"DEEPSEEK_API_KEY=sk-fake", "DEEPSEEK_BASE_URL=" + fake.base_url(), "DEEPSEEK_RETRIES=1"});
    // The floor below is 6 + 6 * 6 = 42: six plates, and six question figures for each of six
    // chapters. The four case figures come on top and are not part of that sum.
    ASSERT_EQ(r.status, 0) << r.err;
    // 6 plates, 6 question figures per chapter and the case figures.
    expect_sound(name, name, name + "-app", 6 + 6 * 6);
  }
}

TEST_F(FigureText, InteractConfirmEditsNames) {
  // The edits take t[0] to t[3], all from the hostile table: chapters get t[0] and t[2], plates
  // get t[1] and t[3].
  const std::vector<std::string> t = texts(7, 16);
  JsonValue chapters = JsonValue::array(), plates = JsonValue::array();
  for (std::size_t i = 0; i < 2; ++i) {
    JsonValue ch = JsonValue::object();
    json_set(ch, "id", "ch" + std::to_string(i));
    json_set(ch, "name", t[i * 2]);
    chapters.push(std::move(ch));
    JsonValue p = JsonValue::object();
    json_set(p, "name", t[i * 2 + 1]);
    plates.push(std::move(p));
  }
  JsonValue edits = JsonValue::object();
  json_set(edits, "chapters", std::move(chapters));
  json_set(edits, "plates", std::move(plates));
  JsonValue confirm = parse(R"({"type":"confirm","accepted":true})");
  json_set(confirm, "outline", std::move(edits));
  // Both replies are written before the process starts, one JSON object per line: first the
  // confirmation with the edited names, then the answer to the question "chapter-0". Their order
  // must match the order in which `interact` asks.
  const std::string replies = json_to_string(confirm) + "\n" + R"({"type":"answer","qid":"chapter-0","choice":"ok-all"})" + "\n";
  auto r = agent({"interact", "--mock", "--topic", "网页安全", "--source", kNotes,
                  "--slug", "web-sec", "--out", "interact", "--emit", "app", "--app-dir", "interact-app"},
                 kNoKey, replies);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Looks for the result event as well as the exit status, so a run that ended quietly without
  // producing a package would be noticed.
  EXPECT_NE(r.out.find("\"type\":\"result\""), std::string::npos) << r.out;
  expect_sound("interact", "interact", "interact-app", 2);
}

}  // namespace
}  // namespace la
