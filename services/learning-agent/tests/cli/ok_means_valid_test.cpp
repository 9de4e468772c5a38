// Whatever the road, a run that exits 0 has written a package that passes its own strict
// verification, and one that does not exit 0 says why in words. The real binary runs with
// seeded random texts in every field a learner or a model fills (topic, metadata, outline
// names, source text, model answers, confirm edits), mixed with hostile pieces: image
// references to files the package does not hold, Markdown and HTML marks, control
// characters, paths, very long runs; now and then an argument is not valid UTF-8 at all.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/json.h"
#include "support/fake_deepseek.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// Three roads through the agent binary (mock generation, an interactive confirm, a fake model
// server) are fed random texts, and each run is judged by its exit status. A generator seeded once
// per test supplies arguments, outline files, standard input and model answers; the fixture starts
// the process, reads the package folder from its output and has the package verified. Every draw
// advances the one generator, so adding or moving a draw changes the later rounds of that test.
// Rounds of one test share a scratch folder, and the fixture's counters guard against a test where
// hardly any run succeeds.
const char* const kPieces[] = {
    "![图](resources/images/nope.png)", "![](images/x.svg)", "resources/images/a.png", "images/", "![a](images/q-01-01-01.svg)",
    "![外![内](images/in.svg)](images/out.svg)", "!![[x](images/b.png)]", "**粗体**", "`code`", "<script>alert(1)</script>",
    "</p>", "&amp;", "\"", "\\", "|", "\t", "\r\n", "\n\n", "\x01", "\x7f", "\u2028", "😀", "  ",
    "-", "1. ", "# ", "（关联：甲 → 乙）", "window.BANK=", "../..", "C:\\x", "https://example.org/a.png",
    "光合作用", "叶绿体", "定义", "特点", "Photosynthesis", "12.5", "0", "-1", "{}", "[]", "null"};

class Hostile {
 public:
  explicit Hostile(std::uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. n must not be 0, as the remainder would then be undefined.
  std::uint32_t below(std::uint32_t n) { return rng_() % n; }
  bool coin() { return rng_() % 2 == 0; }
  // A few pieces, sometimes many, sometimes one piece repeated into a long run.
  std::string text() {
    std::string t;
    // One text in six has 40 pieces, the others 1 to 5, so the result is never empty.
    const std::uint32_t n = below(6) == 0 ? 40 : 1 + below(5);
    // No piece may hold a NUL byte: these texts also travel as process arguments, which end at the
    // first NUL.
    for (std::uint32_t i = 0; i < n; ++i) t += kPieces[below(std::size(kPieces))];
    // One text in eight gets 200 plain letters in front, so its first hostile piece starts at
    // offset 200.
    if (below(8) == 0) t = std::string(200, 'x') + t;
    return t;
  }
  // Besides ordinary counts this offers a negative, a signed form, letters, an empty value and
  // 999999999999, which does not fit in 32 bits.
  std::string number() {
    const char* numbers[] = {"0", "1", "3", "4", "10", "50", "60", "999999999999", "-2", "abc", "+5", ""};
    return numbers[below(std::size(numbers))];
  }

 private:
  std::mt19937 rng_;
};

// Enough effective characters for any run, with hostile lines between.
std::string source_text(Hostile& h) {
  std::string t;
  // The fixed sentence has 26 Chinese characters, so 24 lines give 624 of them whatever the random
  // tail adds.
  for (int i = 1; i <= 24; ++i)
    t += "第" + std::to_string(i) + "条：光合作用把光能转化为化学能，叶绿体是进行光合作用的场所。" + h.text() + "\n";
  return t;
}

// Makes 1 to 3 chapters of 1 to 3 sections each, with every name and summary hostile. The loops
// count down from a bound drawn once, in the initialiser.
JsonValue hostile_outline(Hostile& h) {
  JsonValue chapters = JsonValue::array();
  for (std::uint32_t c = 1 + h.below(3); c > 0; --c) {
    JsonValue sections = JsonValue::array();
    for (std::uint32_t s = 1 + h.below(3); s > 0; --s) {
      JsonValue points = JsonValue::array();
      // With a draw of 0 the section still gets its points member, as an empty array.
      for (std::uint32_t p = h.below(4); p > 0; --p) points.push(h.text());
      JsonValue sec = JsonValue::object();
      json_set(sec, "name", h.text());
      json_set(sec, "summary", h.text());
      json_set(sec, "points", std::move(points));
      sections.push(std::move(sec));
    }
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", h.text());
    json_set(ch, "summary", h.text());
    json_set(ch, "sections", std::move(sections));
    chapters.push(std::move(ch));
  }
  JsonValue o = JsonValue::object();
  for (const char* key : {"title", "subject", "category", "description"})
    if (h.coin()) json_set(o, key, h.text());
  json_set(o, "chapters", std::move(chapters));
  return o;
}

// GoogleTest builds a new fixture for each test, so the scratch folder and both counters start
// afresh per test but carry over between its rounds.
class OkMeansValid : public ::testing::Test {
 protected:
  // Runs the binary inside the scratch folder, which is why the tests can pass relative output,
  // outline and app paths. It leaves the counters alone, so the verify run started by check() is
  // not counted as a round.
  test::ProcessResult run(std::vector<std::string> args, std::string input = "", std::vector<std::string> env = {}) {
    args.insert(args.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.input = std::move(input);
    opts.timeout_seconds = 120;
    opts.env = std::move(env);
    // The default key line is added just for callers that pass no environment; a caller with its
    // own list must set the key itself.
    if (opts.env.empty()) opts.env.push_back("DEEPSEEK_API_KEY=");
    return test::run_process(args, opts);
  }

  // The package that a successful run names passes strict verification, and the page's files
  // hold no picture address the package lacks; a failed run ends with a worded error.
  void check(const test::ProcessResult& r, const std::string& root, const std::string& what) {
    // Counted before the outcome is known, so failed runs weigh in the ratio each test checks at
    // its end.
    ++runs_;
    if (r.status != 0) {
      // An exit status other than 1 or 2 fails the test here, and EXPECT lets the wording checks
      // below still run.
      EXPECT_TRUE(r.status == 1 || r.status == 2) << what << "\nstatus " << r.status << "\n" << r.err;
      // "[LA0xx] …" on standard error, or the code inside a JSON error object or event.
      const std::string said = r.err + r.out;
      // Matching stops after "LA0", so any code of that family will do. The two JSON spellings
      // cover compact output and output with a space after the colon.
      EXPECT_TRUE(said.find("[LA0") != std::string::npos || said.find("\"code\":\"LA0") != std::string::npos ||
                  said.find("\"code\": \"LA0") != std::string::npos)
          << what << "\n" << r.out << r.err;
      // A run that failed must not also have printed a success result.
      EXPECT_EQ(r.out.find("\"ok\": true"), std::string::npos) << what;
      return;
    }
    ++passed_;
    // A successful run whose output names no root fails here. ASSERT leaves check() alone, so the
    // calling loop goes on to its next round.
    ASSERT_FALSE(root.empty()) << what << "\n" << r.out;
    const test::ProcessResult verified = run({"verify", root, "--strict"});
    EXPECT_EQ(verified.status, 0) << what << "\n" << verified.out << verified.err;
    // This is the folder that field_options() names with --app-dir=app.
    const fs::path data = dir_.path() / "app" / "data.js";
    if (fs::exists(data)) {
      const std::string js = test::slurp(data);
      // The text searched for is src=\"resources/images/nope.png and its like, with the backslash,
      // since the HTML sits inside a quoted script string. The bare path shown as plain text is
      // therefore allowed. The names repeat image targets from kPieces; a new target there is not
      // checked until it is listed here too.
      for (const char* dead : {"images/nope.png", "images/x.svg", "images/in.svg", "images/out.svg", "images/b.png"})
        EXPECT_EQ(js.find(std::string("src=\\\"") + "resources/" + dead), std::string::npos) << what << " " << dead;
      // All rounds write to the same app folder. Without the removal, a later round that wrote no
      // data.js would be judged by this one's.
      fs::remove(data);
    }
  }

  // Expects standard output to be one JSON document. Output that does not parse, or has no root,
  // gives an empty string, which check() reports if the run claimed success.
  static std::string root_of_result(const std::string& out) {
    auto v = json_parse(out);
    if (!v) return "";
    return json_as_str(json_get(*v, "root")).value_or("");
  }
  // Reads standard output as one JSON event per line and keeps the root of the last result event
  // that has paths. Lines that do not parse are passed over.
  static std::string root_of_events(const std::string& out) {
    std::string root;
    // A line counts only once its newline is found, so an unfinished last line is ignored.
    for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto v = json_parse(out.substr(start, nl - start));
      if (v && json_as_str(json_get(*v, "type")) == "result")
        if (const JsonValue* paths = json_get(*v, "paths")) root = json_as_str(json_get(*paths, "root")).value_or("");
    }
    return root;
  }

  // Options every road takes, each present or not, with a random or hostile value.
  std::vector<std::string> field_options(Hostile& h, const std::string& out) {
    // Values are joined to their option with "=", so that a text starting with "-" stays part of
    // its own argument.
    std::vector<std::string> args = {"--out=" + out, "--force", "--emit=app", "--app-dir=app"};
    for (const char* name : {"title", "subject", "category", "description", "tags", "author", "exam", "year"})
      if (h.below(3) == 0) args.push_back(std::string("--") + name + "=" + h.text());
    // The bytes FF and FE occur in no valid UTF-8 text. This can come on top of an --exam already
    // added above.
    if (h.below(10) == 0) args.push_back("--exam=\xff\xfe" + h.text());
    for (const char* name : {"questions", "cases", "per-section", "sections"})
      if (h.below(3) == 0) args.push_back(std::string("--") + name + "=" + h.number());
    if (h.below(4) == 0) {
      const std::string path = out + "-outline.json";
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the binary starts.
      std::ofstream(dir_.path() / path) << json_to_string(hostile_outline(h));
      args.push_back("--outline=" + path);
    }
    return args;
  }

  // Shared by all rounds of a test, hence the round number in each output name.
  test::ScratchDir dir_{"ok-valid"};
  int runs_ = 0, passed_ = 0;
};

// Goes through the generate command with --json, whose single result document root_of_result() can
// read.
TEST_F(OkMeansValid, MockRoad) {
  Hostile h(8);
  for (int round = 0; round < 60; ++round) {
    const std::string out = "m" + std::to_string(round);
    // A braced list is evaluated from left to right, so the topic is drawn before the source text
    // and a seed replays the same arguments.
    std::vector<std::string> args = {"generate", "--mock", "--json", "--topic=" + h.text(), "--text=" + source_text(h)};
    for (std::string& a : field_options(h, out)) args.push_back(std::move(a));
    const test::ProcessResult r = run(args);
    check(r, root_of_result(r.out), "mock round " + std::to_string(round));
  }
  // With 60 rounds at least 30 must exit 0; otherwise the test could pass on error messages alone.
  EXPECT_GE(passed_, runs_ / 2) << "most runs must get as far as a package for the property to say much";
}

// Builds the learner's answer to the offered outline, with optional top-level fields, 1 to 3
// chapters and, half of the time, plates and counts.
std::string confirm_reply(Hostile& h) {
  JsonValue edits = JsonValue::object();
  for (const char* key : {"title", "subject", "category", "description"})
    if (h.coin()) json_set(edits, key, h.text());
  JsonValue chapters = JsonValue::array();
  // n is drawn once, in the initialiser. A draw in the loop condition would change the bound on
  // every pass.
  for (std::uint32_t c = 0, n = 1 + h.below(3); c < n; ++c) {
    JsonValue sections = JsonValue::array();
    for (std::uint32_t s = 0, m = 1 + h.below(3); s < m; ++s) {
      JsonValue sec = JsonValue::object();
      // Ids count from 0, so the second section of the first chapter is "ch0s1". The coin leaves
      // some entries with nothing but a name.
      if (h.coin()) json_set(sec, "id", "ch" + std::to_string(c) + "s" + std::to_string(s));
      json_set(sec, "name", h.text());
      sections.push(std::move(sec));
    }
    JsonValue ch = JsonValue::object();
    if (h.coin()) json_set(ch, "id", "ch" + std::to_string(c));
    json_set(ch, "name", h.text());
    json_set(ch, "summary", h.text());
    json_set(ch, "sections", std::move(sections));
    chapters.push(std::move(ch));
  }
  json_set(edits, "chapters", std::move(chapters));
  // Plates may be absent, an empty array, or up to three entries.
  if (h.coin()) {
    JsonValue plates = JsonValue::array();
    for (std::uint32_t p = h.below(4); p > 0; --p) {
      JsonValue plate = JsonValue::object();
      json_set(plate, "name", h.text());
      plates.push(std::move(plate));
    }
    json_set(edits, "plates", std::move(plates));
  }
  JsonValue reply = JsonValue::object();
  json_set(reply, "type", "confirm");
  json_set(reply, "outline", std::move(edits));
  // The range runs from a negative count to 1e30, which no 64-bit integer can hold.
  const double counts[] = {0, 1, 2, 4, 10, 30, 300, -3, 1e30};
  for (const char* key : {"perSection", "questionCount", "caseCount"})
    if (h.coin()) json_set(reply, key, counts[h.below(std::size(counts))]);
  if (h.coin()) json_set(reply, "note", h.text());
  return json_to_string(reply);
}

// Both input lines are prepared before the process starts, so they do not depend on what the run
// prints.
TEST_F(OkMeansValid, InteractConfirmEdits) {
  Hostile h(9);
  for (int round = 0; round < 40; ++round) {
    const std::string out = "i" + std::to_string(round);
    std::vector<std::string> args = {"interact", "--mock", "--topic=" + h.text(), "--text=" + source_text(h)};
    // field_options() may still have drawn and written an outline file; dropping just the argument
    // keeps the sequence of draws the same.
    for (std::string& a : field_options(h, out))
      if (!a.starts_with("--outline=")) args.push_back(std::move(a));  // a preset is not offered for edits
    const std::string input = confirm_reply(h) + "\n" + R"({"type":"answer","qid":"chapter-0","choice":"ok-all"})" + "\n";
    const test::ProcessResult r = run(args, input);
    check(r, root_of_events(r.out), "interact round " + std::to_string(round) + "\n" + input);
  }
  EXPECT_GE(passed_, runs_ / 2);
}

// Model answers with hostile texts in every field, the outline's names among them; each
// chapter's sections carry the same two names, so one question answer serves every chapter.
std::string hostile_script(Hostile& h) {
  // Drawn once and used again for the answers below, so that each "section" there matches a name
  // in the outline exactly.
  const std::string sections[2] = {h.text(), h.text()};
  JsonValue chapters = JsonValue::array();
  std::vector<std::string> chapter_names;
  for (int c = 0; c < 2; ++c) {
    JsonValue list = JsonValue::array();
    for (const std::string& name : sections) {
      JsonValue sec = JsonValue::object();
      json_set(sec, "name", name);
      json_set(sec, "summary", h.text());
      JsonValue points = JsonValue::array();
      points.push(h.text());
      points.push("**" + h.text() + "**：" + h.text());
      json_set(sec, "points", std::move(points));
      list.push(std::move(sec));
    }
    // Kept so that the plates can refer to chapters by the same text.
    chapter_names.push_back(h.text());
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", chapter_names.back());
    json_set(ch, "summary", h.text());
    json_set(ch, "sections", std::move(list));
    chapters.push(std::move(ch));
  }
  JsonValue outline = JsonValue::object();
  for (const char* key : {"title", "subject", "category", "description"}) json_set(outline, key, h.text());
  json_set(outline, "chapters", std::move(chapters));

  JsonValue answers = JsonValue::array();
  for (const std::string& name : sections) {
    JsonValue qs = JsonValue::array();
    for (const char* type : {"single", "multiple", "judge"}) {
      JsonValue q = JsonValue::object();
      json_set(q, "type", type);
      json_set(q, "stem", h.text());
      JsonValue options = JsonValue::array();
      // Options are drawn for the judge type too and then left out, so the type does not shift
      // later draws.
      for (int o = 0; o < 4; ++o) options.push(h.text());
      if (std::string_view(type) != "judge") json_set(q, "options", std::move(options));
      // Answers stay well formed while the texts around them are hostile; the multiple-choice
      // question also gets the single letter A.
      json_set(q, "answer", std::string_view(type) == "judge" ? JsonValue("正确") : JsonValue("A"));
      json_set(q, "analysis", h.text());
      JsonValue tags = JsonValue::array();
      tags.push(h.text());
      json_set(q, "tags", std::move(tags));
      if (h.coin()) {
        JsonValue figure = JsonValue::object();
        json_set(figure, "kind", "flow");
        json_set(figure, "title", h.text());
        JsonValue items = JsonValue::array();
        items.push(h.text());
        items.push(h.text());
        json_set(figure, "items", std::move(items));
        json_set(q, "figure", std::move(figure));
      }
      qs.push(std::move(q));
    }
    JsonValue e = JsonValue::object();
    json_set(e, "section", name);
    json_set(e, "questions", std::move(qs));
    answers.push(std::move(e));
  }
  JsonValue questions = JsonValue::object();
  json_set(questions, "sections", std::move(answers));

  JsonValue case_list = JsonValue::array();
  for (int i = 0; i < 4; ++i) {
    JsonValue c = JsonValue::object();
    for (const char* key : {"title", "background", "scenario", "analysis", "conclusion", "quickNote"}) json_set(c, key, h.text());
    JsonValue sub = JsonValue::object();
    json_set(sub, "stem", h.text());
    json_set(sub, "answer", h.text());
    json_set(sub, "analysis", h.text());
    JsonValue subs = JsonValue::array();
    // The first push copies and the second moves. In the other order the copy would be taken from
    // a moved-from value.
    subs.push(sub);
    subs.push(std::move(sub));
    json_set(c, "questions", std::move(subs));
    case_list.push(std::move(c));
  }
  JsonValue cases = JsonValue::object();
  json_set(cases, "cases", std::move(case_list));

  JsonValue plate_list = JsonValue::array();
  // One plate per chapter, each naming its chapter with the text used in the outline.
  for (const std::string& chapter : chapter_names) {
    JsonValue p = JsonValue::object();
    json_set(p, "name", h.text());
    json_set(p, "lead", h.text());
    JsonValue points = JsonValue::array();
    points.push(h.text());
    json_set(p, "points", std::move(points));
    JsonValue exam = JsonValue::array();
    exam.push(h.text());
    json_set(p, "exam", std::move(exam));
    JsonValue chs = JsonValue::array();
    chs.push(chapter);
    json_set(p, "chapters", std::move(chs));
    plate_list.push(std::move(p));
  }
  JsonValue plates = JsonValue::object();
  json_set(plates, "plates", std::move(plate_list));

  // The answer is turned into text before it is stored, so the script carries JSON inside a JSON
  // string.
  auto rule = [](std::string_view match, const JsonValue& content) {
    JsonValue response = JsonValue::object();
    json_set(response, "content", json_to_string(content));
    JsonValue responses = JsonValue::array();
    responses.push(std::move(response));
    JsonValue r = JsonValue::object();
    json_set(r, "match", match);
    json_set(r, "responses", std::move(responses));
    return r;
  };
  JsonValue rules = JsonValue::array();
  rules.push(rule("资深课程设计师", outline));
  rules.push(rule("命题专家", questions));
  rules.push(rule("案例教学专家", cases));
  rules.push(rule("知识图谱设计师", plates));
  JsonValue script = JsonValue::object();
  json_set(script, "rules", std::move(rules));
  return json_to_string(script);
}

TEST_F(OkMeansValid, ModelRoadWithHostileAnswers) {
  Hostile h(10);
  for (int round = 0; round < 8; ++round) {
    // A new server with new answers for each round; it must outlive the run, which reaches it
    // through base_url().
    test::FakeDeepseek fake(hostile_script(h));
    const std::vector<std::string> env = {"DEEPSEEK_API_KEY=sk-fake-ok-valid", "DEEPSEEK_BASE_URL=" + fake.base_url(),
                                          "DEEPSEEK_RETRIES=1"};
    const std::string out = "l" + std::to_string(round);
    // Even rounds use generate and odd rounds interact, so eight rounds give four of each.
    const bool interactive = round % 2 == 1;
    std::vector<std::string> args = {interactive ? "interact" : "generate", "--topic=" + h.text(), "--text=" + source_text(h)};
    // Lets root_of_result() read the output as one document; interact prints events, which
    // root_of_events() reads line by line.
    if (!interactive) args.push_back("--json");
    for (std::string& a : field_options(h, out))
      if (!interactive || !a.starts_with("--outline=")) args.push_back(std::move(a));
    const std::string input = interactive ? confirm_reply(h) + "\n" : "";
    const test::ProcessResult r = run(args, input, env);
    check(r, interactive ? root_of_events(r.out) : root_of_result(r.out), "model round " + std::to_string(round) + "\n" + input);
  }
  // At least four of the eight runs must produce a package.
  EXPECT_GE(passed_, runs_ / 2);
}

}  // namespace
}  // namespace la
