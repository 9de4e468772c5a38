// `generate` on the model road, the real binary against the scripted fake DeepSeek server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "support/fake_deepseek.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "sk-fake-never-shown-5d1e";

std::string pasted_text() {
  std::string t;
  for (int i = 1; i <= 24; ++i)
    t += "第" + std::to_string(i) + "条：光合作用把光能转化为化学能，叶绿体是进行光合作用的场所，因此植物需要光照。\n";
  return t;
}

JsonValue parse(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text.substr(0, 600);
  return v.ok() ? v.value() : JsonValue();
}

std::string quoted(const JsonValue& v) {
  std::string s;
  json_write_string(s, json_to_string(v));
  return s;
}

// Three chapters of two sections; every chapter's sections carry the same two names, so one
// question answer serves every chapter.
JsonValue outline_answer() {
  JsonValue chapters = JsonValue::array();
  for (const char* name : {"光反应", "暗反应", "影响因素"}) {
    JsonValue sections = JsonValue::array();
    for (const char* s : {"场所", "过程"}) {
      sections.push(parse(std::string(R"({"name":")") + s + R"(","summary":"本节要点","weight":3,"points":[
        "**叶绿体**：光合作用的场所，类囊体薄膜上进行光反应（关联：暗反应）",
        "**光能**：被色素吸收后转化为活跃的化学能（关联：ATP）"]})"));
    }
    JsonValue ch = JsonValue::object();
    json_set(ch, "name", name);
    json_set(ch, "summary", "本章主线");
    json_set(ch, "weight", 3);
    json_set(ch, "sections", std::move(sections));
    chapters.push(std::move(ch));
  }
  JsonValue o = parse(R"({"title":"光合作用","subject":"生物","category":"校内课程","description":"光合作用的过程与影响因素"})");
  json_set(o, "chapters", std::move(chapters));
  return o;
}

JsonValue questions_answer() {
  const std::string analysis = "结论正确：光反应发生在类囊体薄膜上，需要光照与色素参与，暗反应则在基质中进行，二者不可混淆。";
  JsonValue sections = JsonValue::array();
  for (const char* s : {"场所", "过程"}) {
    JsonValue qs = JsonValue::array();
    qs.push(parse(std::string(R"({"type":"single","stem":")") + s + R"(：光反应发生在哪里？","options":["A. 类囊体薄膜","B. 基质","C. 线粒体","D. 细胞核"],"answer":"A","analysis":")" +
                  analysis + R"(","difficulty":"易","tags":["叶绿体"],"figure":{"kind":"flow","title":"光反应 <script>&","items":["吸收光能","水的光解","生成ATP"]}})"));
    qs.push(parse(std::string(R"({"type":"multiple","stem":")") + s + R"(：光反应的产物有哪些？","options":["ATP","NADPH","氧气","葡萄糖"],"answer":["A","B","C"],"analysis":")" +
                  analysis + R"(","difficulty":"中","tags":["光能"]})"));
    qs.push(parse(std::string(R"({"type":"judge","stem":")") + s + R"(：暗反应不需要光反应的产物。","answer":["错误"],"analysis":")" +
                  analysis + R"(","difficulty":"难","tags":["暗反应"]})"));
    JsonValue e = JsonValue::object();
    json_set(e, "chapter", "");
    json_set(e, "section", s);
    json_set(e, "questions", std::move(qs));
    sections.push(std::move(e));
  }
  JsonValue o = JsonValue::object();
  json_set(o, "sections", std::move(sections));
  return o;
}

JsonValue cases_answer() {
  JsonValue cases = JsonValue::array();
  for (int i = 1; i <= 6; ++i)
    cases.push(parse(R"({"title":"温室补光方案)" + std::to_string(i) + R"(","background":"某温室冬季光照不足，番茄减产明显。",
      "scenario":"白天平均光照强度只有夏季的四成，二氧化碳浓度正常。","analysis":"先判断限制因素是光照，再看补光波段。",
      "conclusion":"应补充红蓝光并延长光照时间。","quickNote":"找限制因素 → 补光","difficulty":"中","tags":["光照强度"],
      "questions":[{"stem":"限制因素是什么？","answer":"光照强度不足，依据是二氧化碳正常。","analysis":"排除法"},
                   {"stem":"如何补光？","answer":"红光与蓝光为主，分时段补充。"}]})"));
  JsonValue o = JsonValue::object();
  json_set(o, "cases", std::move(cases));
  return o;
}

JsonValue plates_answer() {
  return parse(R"({"plates":[
    {"name":"光反应机制","lead":"光能如何转化为化学能","points":["**光反应**：类囊体上进行（二级：光解、ATP）（关联：暗反应）"],"exam":["光反应场所"],"chapters":["光反应"]},
    {"name":"碳的固定","lead":"二氧化碳如何被固定","points":["**卡尔文循环**：基质中进行（二级：固定、还原）（关联：光反应）"],"exam":["暗反应产物"],"chapters":["暗反应","影响因素"]}]})");
}

std::string rule(std::string_view match, const std::string& responses) {
  return std::string(R"({"match":")") + std::string(match) + R"(","responses":)" + responses + "}";
}

std::string answer(const JsonValue& content) { return R"([{"content":)" + quoted(content) + "}]"; }

std::string script(std::string_view questions, std::string_view cases, std::string_view plates) {
  return R"({"rules":[)" + rule("资深课程设计师", answer(outline_answer())) + "," + rule("命题专家", std::string(questions)) + "," +
         rule("案例教学专家", std::string(cases)) + "," + rule("知识图谱设计师", std::string(plates)) + "]}";
}

class ModelRoad : public ::testing::Test {
 protected:
  test::ProcessResult agent(const test::FakeDeepseek& fake, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), AGENT_BIN);
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.timeout_seconds = 120;
    opts.env = std::move(env);
    opts.env.push_back("DEEPSEEK_API_KEY=" + kKey);
    opts.env.push_back("DEEPSEEK_BASE_URL=" + fake.base_url());
    opts.env.push_back("DEEPSEEK_RETRIES=1");
    test::ProcessResult r = test::run_process(args, opts);
    seen_ += r.out + r.err;
    return r;
  }
  std::vector<std::string> generate(std::string out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"generate", "--topic", "光合作用", "--text", pasted_text(), "--slug", "photo",
                                     "--out", std::move(out), "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  // Everything the runs printed and wrote.
  std::string everything() {
    std::string all = seen_;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.is_regular_file()) all += test::slurp(entry.path());
    return all;
  }
  test::ScratchDir dir_{"model-road"};
  std::string seen_;
};

double number(const JsonValue& v, std::string_view key) {
  const JsonValue* n = json_get(v, key);
  return n && n->is_number() ? n->as_number() : -1;
}

std::string quality_text(const JsonValue& result) {
  return json_to_string(*json_get(result, "quality"), kJsonCompactInOrder);
}

TEST_F(ModelRoad, HappyRun) {
  test::FakeDeepseek fake(script(answer(questions_answer()), answer(cases_answer()), answer(plates_answer())));
  auto r = agent(fake, generate("out", {"--cases", "5"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const JsonValue result = parse(r.out);
  EXPECT_EQ(json_text(result, "mode"), "llm");
  const JsonValue& counts = *json_get(result, "counts");
  EXPECT_EQ(number(counts, "chapters"), 3);
  EXPECT_EQ(number(counts, "sections"), 6);
  const JsonValue& by_type = *json_get(counts, "byType");
  // 3 per section, all from the model, and the cases
  EXPECT_EQ(json_to_string(by_type), R"({"case":5,"essay":0,"judge":6,"multiple":6,"qa":0,"single":6})");
  EXPECT_EQ(number(*json_get(counts, "knowledge"), "plates"), 2);
  EXPECT_EQ(quality_text(result),
            R"({"planChapters":3,"sourceChars":)" + std::to_string(static_cast<long long>(number(*json_get(result, "quality"), "sourceChars"))) +
                R"(,"outlineRetried":false,"platesGenerated":true,"questionBatchesFailed":0,"shellDropped":0,"sectionsFilled":0,)"
                R"("casesTarget":5,"casesGenerated":5,"casesFilled":0,"caseBatchesFailed":0,"mode":"llm"})");
  // The report counts the characters of the sources the run kept, as each source lists them.
  double source_chars = 0;
  for (const JsonValue& s : json_get(result, "sources")->as_array()) source_chars += number(s, "chars");
  EXPECT_GT(source_chars, 0);
  EXPECT_EQ(number(*json_get(result, "quality"), "sourceChars"), source_chars);
  // outline 1, questions 3 (one per chapter), cases 3 (targets of 2, 2 and 1), plates 1
  const JsonValue& llm = *json_get(result, "llm");
  EXPECT_EQ(json_text(llm, "model"), "deepseek-chat");
  EXPECT_EQ(json_text(llm, "baseUrl"), fake.base_url());
  EXPECT_EQ(json_to_string(*json_get(llm, "stats"), kJsonCompactInOrder),
            R"({"calls":8,"retries":0,"promptTokens":88,"completionTokens":56,"failures":0})");
  EXPECT_EQ(fake.requests().size(), 8u);

  const std::string root = (dir_.path() / json_text(result, "root")).string();
  auto v = agent(fake, {"verify", root, "--strict"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  const std::string library = test::slurp(fs::path(root) / "content" / "library.json");
  EXPECT_NE(library.find("光反应机制"), std::string::npos) << "the model's plates are in the package";
  // The model's figure title reaches the SVG escaped, and the file is named by position.
  bool figure = false;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".svg" && test::slurp(entry.path()).find("光反应 &lt;script&gt;&amp;") != std::string::npos)
      figure = true;
  EXPECT_TRUE(figure);
  EXPECT_EQ(everything().find(kKey), std::string::npos);
  for (const JsonValue& request : fake.requests())
    EXPECT_EQ(test::request_header(request, "authorization"), "Bearer " + kKey);
}

TEST_F(ModelRoad, FailedCallsAreMadeUpAndCounted) {
  const std::string down = R"([{"status":503}])";
  test::FakeDeepseek fake(script(down, down, down));
  auto r = agent(fake, generate("out", {"--cases", "2"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const JsonValue result = parse(r.out);
  const JsonValue& q = *json_get(result, "quality");
  EXPECT_EQ(number(q, "questionBatchesFailed"), 3);
  EXPECT_EQ(number(q, "sectionsFilled"), 6);
  EXPECT_EQ(json_get(q, "platesGenerated")->as_bool(), false);
  EXPECT_EQ(number(q, "caseBatchesFailed"), 2);
  EXPECT_EQ(number(q, "casesGenerated"), 0);
  EXPECT_EQ(number(q, "casesFilled"), 2);
  const JsonValue& counts = *json_get(result, "counts");
  EXPECT_GT(number(counts, "questions"), 2);
  EXPECT_EQ(number(*json_get(counts, "byType"), "case"), 2);
  // The plates call failed too: the library holds the offline plates instead.
  const JsonValue doc = parse(test::slurp(dir_.path() / json_text(result, "root") / "content" / "library.json"));
  const JsonValue* plates = json_get(*json_get(doc, "knowledge"), "plates");
  ASSERT_TRUE(plates && plates->is_array());
  EXPECT_FALSE(plates->as_array().empty());
  for (const JsonValue& plate : plates->as_array()) EXPECT_FALSE(json_text(plate, "name").empty());
  // 1 outline call, then 3 + 2 + 1 failed calls of one attempt each
  EXPECT_EQ(json_to_string(*json_get(*json_get(result, "llm"), "stats"), kJsonCompactInOrder),
            R"({"calls":7,"retries":6,"promptTokens":11,"completionTokens":7,"failures":6})");
  EXPECT_EQ(agent(fake, {"verify", json_text(result, "root"), "--strict"}).status, 0);
  EXPECT_EQ(everything().find(kKey), std::string::npos);
}

// An answer far past what its chapter asked for (3 per section) adds at most twice the target
// and ten more to a section, so what a run holds follows the outline, not the answer's size;
// the rest is counted. Figures draw at most their bounded number of entries.
TEST_F(ModelRoad, AnAnswerAddsABoundedAmount) {
  const std::size_t sent = 20000;
  const std::string analysis = "结论正确：光反应发生在类囊体薄膜上，需要光照与色素参与，暗反应则在基质中进行。";
  JsonValue items = JsonValue::array();
  for (int i = 0; i < 500; ++i) items.push("步骤" + std::to_string(i));
  JsonValue qs = JsonValue::array();
  for (std::size_t i = 0; i < sent; ++i) {
    JsonValue q = parse(R"({"type":"judge","answer":"对","analysis":")" + analysis + "\"}");
    json_set(q, "stem", "场所：第 " + std::to_string(i) + " 题");
    if (i == 0) {
      JsonValue figure = parse(R"({"kind":"flow","title":"很长的流程"})");
      json_set(figure, "items", items);
      json_set(q, "figure", std::move(figure));
    }
    qs.push(std::move(q));
  }
  JsonValue element = parse(R"({"chapter":"","section":"场所"})");
  json_set(element, "questions", std::move(qs));
  JsonValue sections = JsonValue::array();
  sections.push(std::move(element));
  JsonValue big = JsonValue::object();
  json_set(big, "sections", std::move(sections));

  test::FakeDeepseek fake(script(answer(big), answer(cases_answer()), answer(plates_answer())));
  auto r = agent(fake, generate("out"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const JsonValue result = parse(r.out);
  const std::uint64_t limit = 2 * 3 + 10;
  EXPECT_EQ(number(*json_get(result, "quality"), "questionsOverLimit"), 3.0 * static_cast<double>(sent - limit));
  const std::string root = (dir_.path() / json_text(result, "root")).string();
  const JsonValue doc = parse(test::slurp(fs::path(root) / "content" / "library.json"));
  for (const JsonValue& ch : json_get(doc, "chapters")->as_array()) {
    const JsonValue& first = json_get(ch, "sections")->as_array().front();
    EXPECT_EQ(json_get(first, "questions")->as_array().size(), limit) << json_text(ch, "name");
  }
  const std::string flow = test::slurp(fs::path(root) / "resources" / "images" / "q-01-01-01.svg");
  EXPECT_NE(flow.find(">步骤19</text>"), std::string::npos);
  EXPECT_EQ(flow.find(">步骤20</text>"), std::string::npos);
  EXPECT_EQ(agent(fake, {"verify", root, "--strict"}).status, 0);
}

TEST_F(ModelRoad, OutlineFailureEndsTheRun) {
  // A service that quotes the key back in its refusal.
  test::FakeDeepseek fake(R"({"rules":[{"responses":[{"status":401,"body":"invalid key )" + kKey + R"("}]}]})");
  auto r = agent(fake, generate("out"));
  EXPECT_EQ(r.status, 1);
  const JsonValue e = parse(r.out);
  EXPECT_EQ(json_text(*json_get(e, "error"), "code"), "LA008");
  EXPECT_EQ(json_text(*json_get(e, "error"), "hint"), "检查 DEEPSEEK_API_KEY 是否正确");
  EXPECT_FALSE(fs::exists(at("out/photo-1.0.0")));
  EXPECT_EQ(everything().find(kKey), std::string::npos);
}

// A short outline is asked for once more; a retry that fails keeps the first one.
TEST_F(ModelRoad, ShortOutlineRetriedOnceAndProgressCountsChapters) {
  JsonValue two = outline_answer();
  json_get(two, "chapters")->as_array().pop_back();
  const std::string outline = R"([{"content":)" + quoted(two) + R"(},{"status":503}])";
  test::FakeDeepseek fake(R"({"rules":[)" + rule("资深课程设计师", outline) + "," +
                          rule("命题专家", answer(questions_answer())) + "," + rule("知识图谱设计师", answer(plates_answer())) +
                          "]}");
  std::vector<std::string> args = generate("out");
  args.back() = "--json-progress";
  auto r = agent(fake, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> progress;
  JsonValue last;
  for (std::size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    last = parse(r.out.substr(start, nl - start));
    if (json_text(last, "type") == "progress" && json_text(last, "stage") == "questions")
      progress.push_back(json_text(last, "message"));
  }
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], "并行生成 2 章题目（并发 2）");
  // Either chapter may finish first; the count of finished chapters grows in arrival order.
  for (std::size_t i = 1; i < progress.size(); ++i) {
    const std::string done = "题目完成（" + std::to_string(i) + "/2）";
    EXPECT_TRUE(progress[i].ends_with(done)) << progress[i];
    EXPECT_TRUE(progress[i].starts_with("第 1/2 章「第一章 光反应」") || progress[i].starts_with("第 2/2 章「第二章 暗反应」"))
        << progress[i];
  }
  const JsonValue& q = *json_get(last, "quality");
  EXPECT_EQ(json_get(q, "outlineRetried")->as_bool(), true);
  EXPECT_EQ(number(q, "planChapters"), 3);
  EXPECT_EQ(number(*json_get(last, "counts"), "chapters"), 2);

  std::vector<std::string> instructions;
  for (const JsonValue& request : fake.requests()) {
    const JsonValue body = test::request_body(request);
    const JsonValue& messages = *json_get(body, "messages");
    if (json_text(messages.as_array()[0], "content").find("资深课程设计师") == std::string::npos) continue;
    instructions.push_back(json_text(parse(json_text(messages.as_array()[1], "content")), "instruction"));
  }
  EXPECT_EQ(instructions, (std::vector<std::string>{
                              "根据以下资料整理学习库大纲，只输出 JSON。",
                              "上一版只有 2 章，不满足 structure.chapters=3。请重新输出完整大纲，章数必须达到要求，且各章主题相互独立。"}));
}

// A confirmed outline given with --outline is kept as it is: the model is asked for no outline,
// and the questions of each of its chapters come from the model.
TEST_F(ModelRoad, PresetOutlineSkipsTheOutlineCall) {
  test::FakeDeepseek fake(script(answer(questions_answer()), answer(cases_answer()), answer(plates_answer())));
  JsonValue preset = outline_answer();
  json_get(preset, "chapters")->as_array().pop_back();
  test::spit(at("outline.json"), json_to_string_pretty(preset));
  std::vector<std::string> args = generate("out", {"--outline", "outline.json"});
  *std::find(args.begin(), args.end(), "--json") = "--json-progress";
  auto r = agent(fake, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> outline_progress;
  JsonValue last;
  for (std::size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    last = parse(r.out.substr(start, nl - start));
    if (json_text(last, "type") == "progress" && json_text(last, "stage") == "outline")
      outline_progress.push_back(json_text(last, "message"));
  }
  EXPECT_NE(std::find(outline_progress.begin(), outline_progress.end(), "沿用已确认的目录"), outline_progress.end());
  ASSERT_EQ(json_text(last, "type"), "result") << r.out;
  EXPECT_EQ(number(*json_get(last, "counts"), "chapters"), 2);
  EXPECT_EQ(json_get(*json_get(last, "quality"), "outlineRetried")->as_bool(), false);
  std::size_t outline_calls = 0, question_calls = 0;
  for (const JsonValue& request : fake.requests()) {
    const JsonValue body = test::request_body(request);
    const std::string system = json_text(json_get(body, "messages")->as_array()[0], "content");
    outline_calls += system.find("资深课程设计师") != std::string::npos;
    question_calls += system.find("命题专家") != std::string::npos;
  }
  EXPECT_EQ(outline_calls, 0u);
  EXPECT_EQ(question_calls, 2u);
  const JsonValue library = parse(test::slurp(at("out/photo-1.0.0/content/library.json")));
  std::vector<std::string> names;
  for (const JsonValue& chapter : json_get(library, "chapters")->as_array()) names.push_back(json_text(chapter, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"光反应", "暗反应"}));
}

// interact offers the model's outline; the reply's edits steer the rest, a refusal stops it.
TEST_F(ModelRoad, InteractConfirmsTheModelOutline) {
  struct Case {
    std::string reply;
    int status;
    std::size_t requests;  // outline, questions of 3 chapters, cases, plates
    std::string quality;   // members checked in the result's quality report
    std::string chapter;   // a name the question calls must carry
    std::string code = "LA016";  // of a failed run
  };
  const std::vector<Case> cases = {
      {R"({"type":"confirm","caseCount":1,"questionCount":13,"perSection":1})", 0, 1 + 3 + 1 + 1,
       R"({"casesTarget":1,"casesGenerated":1,"questionsTarget":13})", "暗反应"},
      // the learner keeps one chapter and renames it
      {R"({"type":"confirm","caseCount":1,"outline":{"chapters":[{"name":"叶绿体与光","sections":[{"name":"场所"},{"name":"过程"}]}]}})",
       0, 1 + 1 + 1 + 1, R"({"casesTarget":1})", "叶绿体与光"},
      {R"({"type":"confirm","accepted":false})", 1, 1, "", ""},
      // a total that the cases take whole: refused before a question call
      {R"({"type":"confirm","caseCount":4,"questionCount":4})", 1, 1, "", "", "LA009"},
  };
  for (const Case& c : cases) {
    const std::string out = "i" + std::to_string(&c - cases.data());
    test::FakeDeepseek fake(script(answer(questions_answer()), answer(cases_answer()), answer(plates_answer())));
    test::ProcessOptions opts;
    opts.cwd = dir_.path().string();
    opts.timeout_seconds = 120;
    opts.input = c.reply + "\n";
    opts.env = {"DEEPSEEK_API_KEY=" + kKey, "DEEPSEEK_BASE_URL=" + fake.base_url(), "DEEPSEEK_RETRIES=1"};
    const test::ProcessResult run =
        test::run_process({AGENT_BIN, "interact", "--topic", "光合作用", "--text", pasted_text(), "--out", out}, opts);
    seen_ += run.out + run.err;
    EXPECT_EQ(run.status, c.status) << c.reply << run.out << run.err;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.reply;
    std::vector<std::string> types;
    JsonValue last;
    for (std::size_t start = 0, nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      last = parse(run.out.substr(start, nl - start));
      types.push_back(json_text(last, "type"));
    }
    EXPECT_NE(std::find(types.begin(), types.end(), "outline"), types.end()) << c.reply;
    if (c.status != 0) {
      EXPECT_EQ(json_text(*json_get(last, "error"), "code"), c.code) << c.reply;
      continue;
    }
    ASSERT_EQ(json_text(last, "type"), "result") << run.out;
    const JsonValue& q = *json_get(last, "quality");
    const JsonValue want = parse(c.quality);
    for (const JsonMember& m : want.as_object()) EXPECT_EQ(number(q, m.key), m.value.as_number()) << m.key;
    bool named = false;
    for (const JsonValue& request : fake.requests()) {
      const JsonValue body = test::request_body(request);
      const JsonArray& messages = json_get(body, "messages")->as_array();
      if (json_text(messages[0], "content").find("命题专家") != std::string::npos &&
          json_text(messages[1], "content").find(c.chapter) != std::string::npos)
        named = true;
    }
    EXPECT_TRUE(named) << c.chapter << " reaches a question call";
  }
  EXPECT_EQ(everything().find(kKey), std::string::npos);
}

std::string without(const std::string& json, std::vector<std::vector<std::string>> paths) {
  JsonValue v = parse(json);
  for (const auto& path : paths) {
    JsonValue* holder = &v;
    for (std::size_t i = 0; i + 1 < path.size() && holder; ++i) holder = json_get(*holder, path[i]);
    if (holder && json_get(*holder, path.back())) json_set(*holder, path.back(), "(removed)");
  }
  return json_to_string_pretty(v);
}

// The parallel calls may finish in any order; the package may not show it.
TEST_F(ModelRoad, ConcurrencyChangesNothingButSpeed) {
  // Later calls answer sooner, so arrival order differs from job order.
  const std::string slow_first = R"([{"content":)" + quoted(questions_answer()) + R"(,"delay_ms":300},{"content":)" +
                                 quoted(questions_answer()) + R"(,"delay_ms":150},{"content":)" + quoted(questions_answer()) + "}]";
  std::vector<std::uint64_t> high;
  for (const char* c : {"1", "10"}) {
    test::FakeDeepseek fake(script(slow_first, answer(cases_answer()), answer(plates_answer())));
    auto r = agent(fake, generate(std::string("run") + c, {"--cases", "9"}), {std::string("MIREVOL_LLM_CONCURRENCY=") + c});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    high.push_back(fake.max_in_flight());
  }
  EXPECT_EQ(high[0], 1u);
  EXPECT_LE(high[1], 10u);
  EXPECT_GT(high[1], 1u);
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(at("run1/photo-1.0.0"))) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), at("run1/photo-1.0.0")).string();
    const std::string a = test::slurp(entry.path()), b = test::slurp(at("run10/photo-1.0.0/" + rel));
    ++compared;
    if (rel == "content/library.json")
      EXPECT_EQ(without(a, {{"meta", "builtAt"}}), without(b, {{"meta", "builtAt"}}));
    else if (rel == "manifest.json")
      EXPECT_EQ(without(a, {{"provenance", "createdAt"}, {"content", "sha256"}}),
                without(b, {{"provenance", "createdAt"}, {"content", "sha256"}}));
    else
      EXPECT_EQ(a, b) << rel;
  }
  EXPECT_GT(compared, 3u);
}

}  // namespace
}  // namespace la
