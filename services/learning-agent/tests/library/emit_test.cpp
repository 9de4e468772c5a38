/*
 * Runs the converter that turns a library JSON file into the two page scripts data.js and kb.js,
 * and checks the result byte by byte where the format matters. The tests either call emit_app on a
 * file and read both scripts back from disk, or call build_question_bank on JSON built in memory
 * to try single rules. What was written is split into lines, the fifth line is parsed back to
 * JSON, and Python and Node read the same files as independent judges. Header lines, key order,
 * row columns, question ids and error texts are compared literally, so a change to the output
 * format has to be made here too.
 */
#include "library/emit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "support/ci.h"
#include "support/process.h"
#include "support/scratch.h"
#include "base/util.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// The file has to stay in a folder directly under the package root, because the tests reach
// resources/ by taking the parent path twice.
const fs::path kFixture = fs::path(AGENT_TEST_DATA) / "emit" / "pkg" / "content" / "library.json";

// Cuts at "\n" only, so a stray "\r" stays inside its line. A final newline adds no empty line:
// "a\nb\n" gives two lines and an empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));  // an unterminated last line
  return lines;
}

// The value assigned on the last line ("window.NAME=…;").
JsonValue assigned_json(const std::string& text, const std::string& name) {
  // A helper that returns a value cannot use the ASSERT macros, so each failure is recorded with
  // ADD_FAILURE and a default JsonValue goes back to the caller.
  const auto lines = split_lines(text);
  const std::string head = "window." + name + "=";
  // The order of the tests matters: the line count guards lines[4], and the prefix test, which
  // needs a non-empty line, guards back(). The rfind call with position 0 looks only at the start
  // of the line.
  if (lines.size() != 5 || lines[4].rfind(head, 0) != 0 || lines[4].back() != ';') {
    ADD_FAILURE() << "no assignment line in:\n" << text;
    return JsonValue();
  }
  auto parsed = json_parse(std::string_view(lines[4]).substr(head.size(), lines[4].size() - head.size() - 1));
  if (!parsed) {
    ADD_FAILURE() << parsed.error();
    return JsonValue();
  }
  return *parsed;
}

// Python reads the file as strict UTF-8, checks that the four header lines hold no line
// break of any kind and that only the fourth closes the comment, loads the JSON after the
// "=" with json.loads and writes it back compactly: the same text means our writer's output
// is standard JSON in the expected compact form.
constexpr const char* kPythonCheck = R"PY(
import json, sys
out = []
for path, name in zip(sys.argv[1::2], sys.argv[2::2]):
    text = open(path, encoding='utf-8', newline='').read()
    lines = text.split('\n')
    assert lines[-1] == '' and len(lines) == 6, 'line count %d' % len(lines)
    for h in lines[:4]:
        assert len(h.splitlines()) == 1, 'hidden line break in %r' % h
    assert all('*/' not in h for h in lines[:3]) and lines[3] == ' */', 'comment broken'
    head = 'window.' + name + '='
    assert lines[4].startswith(head) and lines[4].endswith(';')
    body = lines[4][len(head):-1]
    again = json.dumps(json.loads(body), ensure_ascii=False, separators=(',', ':'))
    out.append('same' if again == body else 'differs\n' + again + '\n' + body)
sys.stdout.write(' '.join(out))
)PY";

// Both files of one run in one interpreter, since starting Python is the slow part.
void expect_python_reads(const EmitResult& r) {
  // With -c, sys.argv[0] is "-c" itself, so paths sit at the odd positions and names at the even
  // ones. The arguments must stay in path, name pairs for the script's zip to match them.
  const auto p = test::run_process(
      {"python3", "-c", kPythonCheck, r.data_path.string(), "BANK", r.kb_path.string(), "KB"});
  // A failed assert in the script ends Python with a non-zero status, and its message arrives on
  // the error stream printed here.
  EXPECT_EQ(p.status, 0) << p.err;
  // One "same" for each file. When the texts differ, the output holds Python's version and the
  // written one below each other.
  EXPECT_EQ(p.out, "same same") << r.data_path;
}

// A text that does not parse fails the test but does not stop it; the caller goes on with a
// default value.
JsonValue parse(const std::string& text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : JsonValue();
}

// Returns the keys in the order the object stores them, so comparing with a vector also pins the
// order. A null pointer or a value that is no object gives an empty list, which shows up as a
// plain mismatch.
std::vector<std::string> keys(const JsonValue* obj) {
  std::vector<std::string> out;
  if (obj && obj->is_object())
    for (const auto& m : obj->as_object()) out.emplace_back(m.key);
  return out;
}

// A library with one section holding the given questions, plus one knowledge area so the
// learning-material base never fails.
JsonValue library_with(const std::string& questions_json) {
  // The argument is pasted between the brackets of the questions array, so it must be objects
  // joined by commas, without brackets of its own.
  return parse(R"({"schema":"plexa/v1","meta":{"title":"T"},"chapters":[{"name":"C","sections":[{"name":"S","questions":[)" +
               questions_json + R"(]}]}],"knowledge":{"plates":[{"name":"A"}]}})");
}

// Converts the fixture package once and compares nearly everything that comes out: headers,
// chapter counts, question rows, meta and the learning material. The literals mirror the fixture,
// so the two have to be changed together.
TEST(EmitApp, WritesBothFilesOfAPackage) {
  test::ScratchDir tmp("emit");
  const fs::path app = tmp.path() / "app" / "nested";
  // Neither "app" nor "nested" is created here, so emit_app has to make both levels.
  auto r = emit_app(kFixture, app);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->data_path, app / "data.js");
  EXPECT_EQ(r->kb_path, app / "kb.js");
  const std::string data = test::slurp(r->data_path);
  const std::string kb = test::slurp(r->kb_path);
  // The reported sizes are bytes on disk, not characters; with this much Chinese text the two
  // differ widely.
  EXPECT_EQ(r->data_bytes, data.size());
  EXPECT_EQ(r->kb_bytes, kb.size());

  // Four header lines and one assignment line. The assertion is fatal because the checks below
  // index into the lines.
  const auto lines = split_lines(data);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "/* 操作系统 \"基础\" · 数据文件（转换生成）");
  EXPECT_EQ(lines[1], " * 来源：os-basics v1.2.0 | 授权：CC-BY-4.0 | 版权状态：original");
  EXPECT_EQ(lines[2], " * 结构：questions = [id, 章索引, 节索引, 题干, 材料, 选项数组, 答案, 解析, 题型]");
  EXPECT_EQ(lines[3], " */");

  const JsonValue bank = assigned_json(data, "BANK");
  EXPECT_EQ(keys(&bank), (std::vector<std::string>{"chapters", "questions", "meta"}));
  // The case-only section 1.2 is left out; indexes count kept sections only.
  EXPECT_EQ(json_to_string(*json_get(bank, "chapters"), kJsonCompactInOrder),
            R"([{"name":"第一章 概述","sections":[{"name":"1.1 定义","count":3}]},)"
            R"({"name":"第二章 进程","sections":[{"name":"2.1 状态","count":1}]}])");

  const JsonArray& qs = json_get(bank, "questions")->as_array();
  ASSERT_EQ(qs.size(), 4u);
  // The inner columns do not follow the row order. Columns 0 and 1 are compared with q[1] and
  // q[2], column 2 with q[6], column 3 with q[8], and column 4 with the options of q[5] joined by
  // "|".
  const std::vector<std::vector<std::string>> expected = {
      // chapter, section, answer, label, options
      {"0", "0", "B", "单选", "<p>硬件</p>|<p>系统软件</p>|<p>应用软件</p>|<p>驱动</p>"},
      {"0", "0", "ABD", "多选", "<p>进程管理</p>|<p>内存管理</p>|<p>编译</p>|<p>文件管理</p>"},
      {"0", "0", "A", "判断", "<p>正确</p>|<p>错误</p>"},
      {"1", "0", "B", "判断", "<p>正确</p>|<p>错误</p>"},
  };
  // Rows are plain arrays of nine values in the order named by the third header line, so the
  // positions used below carry the meaning. Adding or moving a column shifts each index after it.
  for (size_t i = 0; i < qs.size(); ++i) {
    const JsonArray& q = qs[i].as_array();
    ASSERT_EQ(q.size(), 9u) << i;
    const double id = q[0].as_number();
    // The bounds follow from how ids are made, 100000000 plus a remainder below 800000000, so an
    // id always has nine digits.
    EXPECT_GE(id, 100000000) << i;
    EXPECT_LE(id, 899999999) << i;
    // The index is a JSON number; script_text turns it into digits so that it can be compared with
    // the string table.
    EXPECT_EQ(script_text(&q[1]), expected[i][0]) << i;
    EXPECT_EQ(script_text(&q[2]), expected[i][1]) << i;
    EXPECT_EQ(q[4].as_string(), "") << i;
    std::vector<std::string> options;
    for (const auto& o : q[5].as_array()) options.emplace_back(o.as_string());
    EXPECT_EQ(join_strings(options, "|"), expected[i][4]) << i;
    EXPECT_EQ(q[6].as_string(), expected[i][2]) << i;
    EXPECT_EQ(q[8].as_string(), expected[i][3]) << i;
  }
  // Resources lie beside the content folder. The expected stem embeds the picture's own bytes as
  // base64, so the page needs no separate image file.
  const std::string png = test::slurp(kFixture.parent_path().parent_path() / "resources/images/dot.png");
  EXPECT_EQ(qs[0].as_array()[3].as_string(),
            "<p>操作系统属于哪一类？</p><p><img src=\"data:image/png;base64," + base64_encode(png) +
                "\" alt=\"示意\" loading=\"lazy\"></p>");
  EXPECT_EQ(qs[0].as_array()[7].as_string(), "<p>它是<strong>系统软件</strong>。</p>");
  // An empty explanation is still written as "", which keeps the type at position 8.
  EXPECT_EQ(qs[1].as_array()[7].as_string(), "");
  // Ids are plain digits in the text.
  EXPECT_NE(lines[4].find("[" + script_text(&qs[0].as_array()[0]) + ",0,0,\"<p>"), std::string::npos);

  const JsonValue* meta = json_get(bank, "meta");
  // The order of the keys is part of the expected text, not just their presence.
  EXPECT_EQ(keys(meta), (std::vector<std::string>{"version", "builtAt", "total", "type", "note", "slug", "title",
                                                  "subject", "category", "description", "author", "rights",
                                                  "license", "source"}));
  // The type entry and the note name the three kinds of question found in the bank, and total
  // counts the rows, four here. The date is computed at run time because builtAt is the day of the
  // conversion.
  EXPECT_EQ(json_to_string(*meta, kJsonCompactInOrder),
            R"({"version":"1.2.0","builtAt":")" + today_date() +
                R"(","total":4,"type":"单选 + 多选 + 判断","note":"由 plexa 模板转换，含单选、多选、判断。",)"
                R"("slug":"os-basics","title":"操作系统 \"基础\"","subject":"计算机","category":"自考",)"
                R"("description":"进程与内存","author":"编者","rights":"original","license":"CC-BY-4.0","source":"os.md"})");

  // The second script has the same five-line shape, but its source line carries the slug without a
  // version and its title gets a suffix of its own.
  const auto kb_lines = split_lines(kb);
  ASSERT_EQ(kb_lines.size(), 5u);
  EXPECT_EQ(kb_lines[0], "/* 操作系统 \"基础\" · 学习资料 · 学习资料数据（转换生成）");
  EXPECT_EQ(kb_lines[1], " * 来源：os-basics | 授权：CC-BY-4.0 | 版权状态：original");
  EXPECT_EQ(kb_lines[2], " * 结构：plates 板块 / kg 知识图谱 / cases 案例精析 / rk 真题考点");
  EXPECT_EQ(kb_lines[3], " */");
  const JsonValue base = assigned_json(kb, "KB");
  EXPECT_EQ(keys(&base), (std::vector<std::string>{"meta", "plates", "kg", "cases", "rk"}));
  // The fill case and the area diagram carry the package's SVG figure.
  const std::string svg = test::slurp(kFixture.parent_path().parent_path() / "resources/images/f1.svg");
  // The expected figure is the content of the SVG file itself, so the markup must pass through
  // unchanged, both in the first fill case and in the diagram of area k1.
  const JsonValue& fill = json_get(*json_get(base, "cases"), "fill")->as_array().at(0);
  EXPECT_EQ(json_as_str(json_get(fill, "svg")), svg);
  EXPECT_EQ(json_as_str(json_get(*json_get(*json_get(base, "kg"), "k1"), "diagram")), svg);

  expect_python_reads(*r);
}

// Each input fails before anything is written, so the target folder must not even exist
// afterwards. The failures share one code and one hint and differ only in the message.
TEST(EmitApp, FailuresWriteNothing) {
  test::ScratchDir tmp("emit");
  const fs::path dir = tmp.path();
  // Writes the input and returns its path, so the table below creates its files while it is being
  // built. They all exist before the loop starts.
  auto file = [&](const std::string& name, const std::string& bytes) {
    test::spit(dir / name, bytes);
    return dir / name;
  };
  // A judge question is enough for the question bank but gives the learning material nothing to
  // work with, which isolates that second failure.
  const std::string only_judge = R"({"id":"j","type":"judge","stem":"s","answer":"对"})";
  // A directory with a .json name exists but cannot be read as a file, so it must report a read
  // error and not a missing file.
  fs::create_directories(dir / "folder.json");
  struct Case {
    fs::path path;
    std::string message;
  };
  // The rows go from reading to parsing to schema to content. The schema name is matched exactly,
  // so "PLEXA/V1" is refused, and chapters must be an array. The endings of the two read errors
  // are the system's texts for an invalid byte sequence and for reading a directory, in glibc's
  // wording.
  const std::vector<Case> cases = {
      {dir / "missing.json", "找不到内容文件：" + (dir / "missing.json").string()},
      {file("bad-utf8.json", "{\"schema\":\"\xff\"}"),
       "读取内容文件失败：" + (dir / "bad-utf8.json").string() + "：Invalid or incomplete multibyte or wide character"},
      {dir / "folder.json", "读取内容文件失败：" + (dir / "folder.json").string() + "：Is a directory"},
      {file("not-json.json", "{\"schema\": "), "内容文件不是合法 JSON：" + json_parse("{\"schema\": ").error()},
      {file("v3.json", R"({"schema":"plexa/v3","chapters":[]})"),
       "不是 plexa/v1 或 v2 的入库 JSON：" + (dir / "v3.json").string()},
      {file("no-schema.json", R"({"chapters":[]})"), "不是 plexa/v1 或 v2 的入库 JSON：" + (dir / "no-schema.json").string()},
      {file("upper.json", R"({"schema":"PLEXA/V1","chapters":[]})"),
       "不是 plexa/v1 或 v2 的入库 JSON：" + (dir / "upper.json").string()},
      {file("chapters-object.json", R"({"schema":"plexa/v2","chapters":{}})"),
       "不是 plexa/v1 或 v2 的入库 JSON：" + (dir / "chapters-object.json").string()},
      {file("cases-only.json",
            R"({"schema":"plexa/v1","chapters":[{"name":"c","sections":[{"name":"s","questions":[{"id":"x","type":"case","title":"t"}]}]}]})"),
       "没有可转换的选择题或判断题。"},
      {file("no-material.json",
            R"({"schema":"plexa/v2","chapters":[{"name":"c","sections":[{"name":"s","questions":[)" + only_judge + "]}]}]}"),
       "没有可转换的内容：既没有知识板块，也没有案例题。"},
  };
  for (const auto& c : cases) {
    // The cases share one target, which works because none of them may create it.
    const fs::path app = dir / "app";
    auto r = emit_app(c.path, app);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().code, "LA009") << c.path;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().hint, "查看报告中的 E0xx 错误码与行号");
    // This also holds for the last case, where the question bank alone could be built: both parts
    // have to succeed before the folder is made.
    EXPECT_FALSE(fs::exists(app)) << c.path;
  }
}

// Once writing has begun, errors get a different code, and a script that was already finished is
// left in place.
TEST(EmitApp, WriteFailuresAreLa013AndKeepWhatWasWritten) {
  test::ScratchDir tmp("emit");
  // A regular file occupies the path, so the folder cannot be created there.
  test::spit(tmp.path() / "taken", "a file where the app folder should be");
  auto r = emit_app(kFixture, tmp.path() / "taken");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA013");
  // Only the start of the message is compared, since what follows the colon is left open here.
  EXPECT_EQ(r.error().message.rfind("创建目录失败 " + (tmp.path() / "taken").string() + "：", 0), 0u)
      << r.error().message;

  const fs::path app = tmp.path() / "app";
  // A directory named kb.js blocks the second file only. The app folder exists and data.js can be
  // written.
  fs::create_directories(app / "kb.js");
  r = emit_app(kFixture, app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "LA013");
  EXPECT_EQ(r.error().message, "写入文件失败 " + (app / "kb.js").string() + "：Is a directory");
  // Shows the order of writing: data.js comes first and is not removed when kb.js fails.
  EXPECT_TRUE(fs::is_regular_file(app / "data.js"));
  EXPECT_GT(fs::file_size(app / "data.js"), 0u);
}

// One question and the answer letters expected from it. The options and the answer are pasted into
// JSON as they are, so strings need their own quotes inside the text.
struct RuleCase {
  const char* name;
  std::string type;
  std::string options;  // JSON array text, or "" for none
  std::string answer;   // JSON value text, or "" for a missing answer
  std::string letters;  // "" when the question is dropped
};

// Tries the rules for accepting a question and reading its answer, one question per bank. A
// question that breaks a rule is dropped silently and does not make the build fail.
TEST(EmitQuestions, TakenQuestionsAndTheirAnswers) {
  const std::string four = R"(["a","b","c","d"])";
  // Answers are trimmed and matched without regard to case, but the type must be written in lower
  // case. A single question needs four options and one distinct letter, so ["B","B"] passes as B.
  // A multiple one takes two or four options here, not one or five, and needs at least two letters
  // within them. Its string answer is split at blanks and commas, and the letters come out sorted:
  // "B A" gives AB, while "AC" is one piece and is refused.
  const std::vector<RuleCase> cases = {
      {"judge boolean true", "judge", "", "true", "A"},
      {"judge first element counts", "judge", "", R"(["错","对"])", "B"},
      {"judge number", "judge", "", "1", ""},
      {"judge yes in capitals with blanks", "judge", "", R"("  YES ")", "A"},
      {"judge check mark", "judge", "", R"("√")", "A"},
      {"judge cross", "judge", "", R"("×")", "B"},
      {"judge False", "judge", "", R"("False")", "B"},
      {"judge 是", "judge", "", R"("是")", "A"},
      {"judge letter b", "judge", "", R"("b")", "B"},
      {"judge empty array", "judge", "", "[]", ""},
      {"judge null element", "judge", "", "[null]", ""},
      {"judge null", "judge", "", "null", ""},
      {"judge missing answer", "judge", "", "", ""},
      {"judge other word", "judge", "", R"("maybe")", ""},
      {"single with four", "single", four, R"("A")", "A"},
      {"single with three options", "single", R"(["a","b","c"])", R"("A")", ""},
      {"single with two letters", "single", four, R"(["A","B"])", ""},
      {"single lower case", "single", four, R"(" d ")", "D"},
      {"single B twice", "single", four, R"(["B","B"])", "B"},
      {"single E", "single", four, R"("E")", ""},
      {"single number answer", "single", four, "1", ""},
      {"single no options", "single", "", R"("A")", ""},
      {"multiple a, c", "multiple", four, R"("a, c")", "AC"},
      {"multiple full-width comma", "multiple", four, R"("A，C")", "AC"},
      {"multiple enumeration comma", "multiple", four, R"("A、C")", "AC"},
      {"multiple ideographic space", "multiple", four, "\"C\u3000A\"", "AC"},
      {"multiple AC as one piece", "multiple", four, R"("AC")", ""},
      {"multiple array pieces trimmed", "multiple", four, R"(["d"," b "])", "BD"},
      {"multiple one letter", "multiple", four, R"(["A"])", ""},
      {"multiple five options", "multiple", R"(["a","b","c","d","e"])", R"(["A","B"])", ""},
      {"multiple two options", "multiple", R"(["a","b"])", R"("B A")", "AB"},
      {"multiple letter past the options", "multiple", R"(["a","b"])", R"("A C")", ""},
      {"multiple one option", "multiple", R"(["a"])", R"(["A","B"])", ""},
      {"type with capital", "Single", four, R"("A")", ""},
      {"type in capitals", "SINGLE", four, R"("A")", ""},
      {"case", "case", four, R"("A")", ""},
      {"qa", "qa", "", R"("A")", ""},
  };
  // A question that is always taken. Without it a dropped question would leave the bank empty, and
  // an empty bank is an error instead of a result to inspect.
  const std::string anchor = R"({"id":"anchor","type":"judge","stem":"s","answer":"对"})";
  for (const auto& c : cases) {
    std::string q = R"({"id":"x","type":")" + c.type + R"(","stem":"题")";
    // An empty field leaves the key out altogether, which is a different input from null or an
    // empty array; the table has rows for each of these answers.
    if (!c.options.empty()) q += ",\"options\":" + c.options;
    if (!c.answer.empty()) q += ",\"answer\":" + c.answer;
    q += "}";
    ImageContext ctx(fs::temp_directory_path());
    auto bank = build_question_bank(library_with(anchor + "," + q), "library.json", ctx);
    ASSERT_TRUE(bank.ok()) << c.name;
    const JsonArray& qs = json_get(*bank, "questions")->as_array();
    // Only the anchor is left when the question was dropped.
    if (c.letters.empty()) {
      EXPECT_EQ(qs.size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(qs.size(), 2u) << c.name;
    // The anchor is written first, so the question under test is the second row.
    const JsonArray& row = qs[1].as_array();
    EXPECT_EQ(row[6].as_string(), c.letters) << c.name;
    EXPECT_EQ(row[8].as_string(), c.type == "judge" ? "判断" : c.type == "single" ? "单选" : "多选") << c.name;
    // A judge question has no options of its own in the input and gets a fixed pair; the other
    // types keep as many options as they came with.
    if (c.type == "judge")
      EXPECT_EQ(json_to_string(row[5], kJsonCompactInOrder), R"(["<p>正确</p>","<p>错误</p>"])") << c.name;
    else
      EXPECT_EQ(row[5].as_array().size(), parse(c.options).as_array().size()) << c.name;
  }
}

// Sections without a usable question disappear, then chapters without a section, and the remaining
// ones are numbered from zero without gaps.
TEST(EmitQuestions, KeptChaptersAndSectionsCloseUp) {
  // Entries of the wrong kind, such as a string in place of a chapter or of the sections array,
  // are skipped without an error. In the last section "AB" is refused and "A,B" is taken, so it
  // counts one question out of two.
  const JsonValue library = parse(R"({"schema":"plexa/v1","chapters":[
    {"name":"只有案例","sections":[{"name":"s","questions":[{"type":"case"},{"type":"essay"}]}]},
    "not a chapter",
    {"name":"二","sections":[
      {"name":"空","questions":[]},
      {"name":"案例","questions":[{"type":"case"}]},
      {"name":"判断","questions":[{"id":7,"type":"judge","stem":"a","answer":"对"}]},
      {"name":"单选","questions":[{"id":"s","type":"single","stem":"b","options":["1","2","3","4"],"answer":"C"}]}]},
    {"name":"三","sections":"nope"},
    {"name":"四","sections":[{"name":"多选","questions":[{"type":"multiple","stem":"c","options":["1","2"],"answer":"AB"},
                                                       {"type":"multiple","stem":"c","options":["1","2"],"answer":"A,B"}]}]}]})");
  ImageContext ctx(fs::temp_directory_path());
  auto bank = build_question_bank(library, "library.json", ctx);
  ASSERT_TRUE(bank.ok());
  EXPECT_EQ(json_to_string(*json_get(*bank, "chapters"), kJsonCompactInOrder),
            R"([{"name":"二","sections":[{"name":"判断","count":1},{"name":"单选","count":1}]},)"
            R"({"name":"四","sections":[{"name":"多选","count":1}]}])");
  const JsonArray& qs = json_get(*bank, "questions")->as_array();
  ASSERT_EQ(qs.size(), 3u);
  // The second and the last named chapters become 0 and 1, and the third and fourth sections of
  // the former become 0 and 1.
  const std::vector<std::pair<int, int>> indexes = {{0, 0}, {0, 1}, {1, 0}};
  // Ids follow the seeds "id|stem" in written order; a missing id reads "undefined".
  QuestionIds ids;
  // The seed "undefined|c" is claimed once although two questions share it. The refused one takes
  // no id; if it did, the kept question would get the next number and the comparison would fail.
  const std::vector<std::string> seeds = {"7|a", "s|b", "undefined|c"};
  for (size_t i = 0; i < qs.size(); ++i) {
    const JsonArray& row = qs[i].as_array();
    EXPECT_EQ(row[1].as_number(), indexes[i].first) << i;
    EXPECT_EQ(row[2].as_number(), indexes[i].second) << i;
    // A fresh QuestionIds has to be fed the same seeds in the same order, because an id also
    // depends on those claimed before it.
    EXPECT_EQ(row[0].as_number(), ids.claim_seed(seeds[i])) << i;
  }
}

// The same question three times gives one seed, so only the first copy can keep the number derived
// from it.
TEST(EmitQuestions, IdsAreStableAndUnique) {
  const std::string q = R"({"id":"dup","type":"judge","stem":"同一题","answer":"对"})";
  ImageContext ctx(fs::temp_directory_path());
  auto bank = build_question_bank(library_with(q + "," + q + "," + q), "library.json", ctx);
  ASSERT_TRUE(bank.ok());
  const JsonArray& qs = json_get(*bank, "questions")->as_array();
  ASSERT_EQ(qs.size(), 3u);
  // Eight hex digits are 32 bits, so the value fits a uint32_t exactly.
  const uint32_t v = static_cast<uint32_t>(std::stoul(sha1_hex("dup|同一题").substr(0, 8), nullptr, 16));
  // The remainder moves the hash into the id range. The largest value, 4294967295, leaves
  // 294967295 after the division and gives the id 394967295.
  const double first = 100000000.0 + v % 800000000u;
  EXPECT_EQ(qs[0].as_array()[0].as_number(), first);
  // A taken id moves on by one, and the number after 899999999 is 100000000.
  EXPECT_EQ(qs[1].as_array()[0].as_number(), first == 899999999 ? 100000000 : first + 1);

  // Drives the search across the upper end. The last claim finds 899999998, 899999999 and
  // 100000000 taken in turn and settles on 100000001.
  QuestionIds wrap;
  EXPECT_EQ(wrap.claim(899999999), 899999999u);
  EXPECT_EQ(wrap.claim(899999999), 100000000u);
  EXPECT_EQ(wrap.claim(899999998), 899999998u);
  EXPECT_EQ(wrap.claim(899999998), 100000001u);
}

// Empty and missing meta fields fall back differently in each place. An empty slug becomes the
// file name in data.js but stays blank in the header of kb.js, and a missing license is spelled
// out in the headers but stays "" in the JSON.
TEST(EmitApp, MetaDefaultsInBothHeaders) {
  test::ScratchDir tmp("emit");
  const fs::path content = tmp.path() / "library.json";
  // The case question is needed: there is no knowledge section, and without a case the learning
  // material could not be built.
  test::spit(content, R"({"schema":"plexa/v2","meta":{"slug":"","version":"","rights":"自编"},"chapters":[
    {"name":"c","sections":[{"name":"s","questions":[{"id":"j","type":"judge","stem":"s","answer":"对"},
      {"id":"k","type":"case","title":"案例"}]}]}]})");
  auto r = emit_app(content, tmp.path() / "app");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string data = test::slurp(r->data_path);
  const std::string kb = test::slurp(r->kb_path);
  const auto lines = split_lines(data);
  const auto kb_lines = split_lines(kb);
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(kb_lines.size(), 5u);
  EXPECT_EQ(lines[0], "/* 题库 · 数据文件（转换生成）");
  EXPECT_EQ(lines[1], " * 来源：library.json v1.0.0 | 授权：未声明 | 版权状态：自编");
  EXPECT_EQ(kb_lines[0], "/* 学习资料 · 学习资料 · 学习资料数据（转换生成）");
  EXPECT_EQ(kb_lines[1], " * 来源： | 授权：未声明 | 版权状态：自编");
  const JsonValue bank = assigned_json(data, "BANK");
  const JsonValue* meta = json_get(bank, "meta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(json_as_str(json_get(*meta, "source")), "library.json");
  EXPECT_EQ(json_as_str(json_get(*meta, "version")), "1.0.0");
  EXPECT_EQ(json_as_str(json_get(*meta, "license")), "");
  EXPECT_EQ(json_as_str(json_get(*meta, "title")), "");
}

// A hostile title must not end the header comment or put a line of its own before the
// assignment, while the JSON keeps it exactly.
TEST(EmitApp, TitlesCannotForgeTheAssignmentLine) {
  test::ScratchDir tmp("emit");
  // Holds two comment ends, a forged assignment and line breaks beyond "\n", such as U+2028 and,
  // as the bytes c2 85, U+0085. A hex escape takes in each hex digit that follows it, so the
  // characters after these must not be hex digits.
  const std::string title =
      "坏 */ window.BANK={}; /*\nwindow.BANK={\"x\":1};\r\u2028\u2029\x0b\x0c\x1c\xc2\x85*/ ";
  JsonValue library = parse(R"({"schema":"plexa/v1","meta":{"slug":"a*/b","license":"L\nx"},"chapters":[
    {"name":"c\u0000\u2028","sections":[{"name":"s\\\"","questions":[
      {"id":"j","type":"judge","stem":"含 \u0001 控制符、\ud800 孤代理、😀 与 </script>","answer":"对"}]}]}],
    "knowledge":{"plates":[{"name":"A","lead":"\u2029"}]}})");
  // The title is set on the parsed value, which avoids escaping it by hand; the pretty writer does
  // that when the input file is saved.
  json_set(*json_get(library, "meta"), "title", title);
  const fs::path content = tmp.path() / "library.json";
  test::spit(content, json_to_string_pretty(library));
  auto r = emit_app(content, tmp.path() / "app");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string data = test::slurp(r->data_path);
  const auto lines = split_lines(data);
  ASSERT_EQ(lines.size(), 5u);
  // Seven line breaks of seven kinds, each now a blank.
  EXPECT_EQ(lines[0], "/* 坏 * / window.BANK={}; /* window.BANK={\"x\":1};" + std::string(7, ' ') +
                          "* /  · 数据文件（转换生成）");
  EXPECT_EQ(lines[1], " * 来源：a* /b v1.0.0 | 授权：L x | 版权状态：未声明");
  EXPECT_EQ(json_as_str(json_get(*json_get(assigned_json(data, "BANK"), "meta"), "title")), title);
  expect_python_reads(*r);

  // A JavaScript engine sees exactly one assignment.
  if (test::run_process({"node", "--version"}).status != 0) NEEDS_IN_CI("node");
  // With -e, Node puts the first extra argument at process.argv[1], which is the path of data.js.
  // The script runs in a fresh context whose window starts empty, so what is read back comes from
  // that file alone.
  const char* js = R"JS(
const vm = require('vm'), fs = require('fs');
const ctx = {window: {}};
vm.runInNewContext(fs.readFileSync(process.argv[1], 'utf8'), ctx);
process.stdout.write(JSON.stringify([ctx.window.BANK.meta.title, ctx.window.BANK.questions.length]));
)JS";
  const auto node = test::run_process({"node", "-e", js, r->data_path.string()});
  EXPECT_EQ(node.status, 0) << node.err;
  std::string expected_out;
  json_write_string(expected_out, title);
  // Both sides are parsed before they are compared, so Node and json_write_string may escape the
  // same title differently. The 1 is the number of questions.
  EXPECT_EQ(parse(node.out), parse("[" + expected_out + ",1]")) << node.out;
}

// Strings come out without quotes, while arrays and objects give an empty text. A null pointer
// stands for a missing value and reads "undefined", which is where that word in the id seeds comes
// from.
TEST(EmitJson, ScriptTextPrintsAValueAsAPageScriptWould) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"}, {"true", "true"}, {"false", "false"}, {"123456789", "123456789"},
      {"2.5", "2.5"},   {"\"s\"", "s"},   {"[1]", ""},          {"{\"a\":1}", ""},
  };
  for (const auto& [json, text] : cases) {
    const JsonValue x = parse(json);
    EXPECT_EQ(script_text(&x), text) << json;
  }
  EXPECT_EQ(script_text(nullptr), "undefined");
}

}  // namespace
}  // namespace la
