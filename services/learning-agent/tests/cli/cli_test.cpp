/*
 * Checks the agent's command line at two levels. The first tests call parse_args and the opt_
 * lookups in process and compare the result, or the exact error text, with table rows. The later
 * ones start the built binary through agent() and judge it by exit status, standard output and
 * standard error, holding these against golden files, constants, command_table() and
 * error_code_row(). The tests share no mutable state, and commands that make an output folder get
 * a ScratchDir as working directory, so the order of the tests does not matter.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "base/json.h"
#include "cli/generate_options.h"
#include "generate/core/defaults.h"
#include "library/package_meta.h"
#include "support/package_fixture.h"
#include "support/process.h"

namespace la {
namespace {

using Options = std::map<std::string, std::vector<std::string>, std::less<>>;

// The args go in and the other three fields are what must come out. The options map is compared
// whole, so a row has to list each option the parser stores; a stray extra one fails the case.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string command;
  std::vector<std::string> positional;
  Options options;
};

// Short options are stored under their long names, and an option without a value is stored as the
// string "true". Long and short options differ in what they take as a value: "--topic -v" leaves
// topic as "true" and then reads -v as version, while "-t -x" stores "-x" as the target.
TEST(CliParse, TableOfAcceptedCommandLines) {
  const std::vector<ParseCase> cases = {
      {"empty", {}, "", {}, {}},
      {"command and positionals", {"verify", "a", "b"}, "verify", {"a", "b"}, {}},
      {"flag with equals", {"x", "--json=false"}, "x", {}, {{"json", {"false"}}}},
      {"value may hold equals and be empty", {"--a=b=c", "--e="}, "", {}, {{"a", {"b=c"}}, {"e", {""}}}},
      {"value is the next argument", {"--json", "false"}, "", {}, {{"json", {"false"}}}},
      {"dash-led next argument is not a value", {"--topic", "-v"}, "", {}, {{"topic", {"true"}}, {"version", {"true"}}}},
      {"last long option is a flag", {"g", "--out"}, "g", {}, {{"out", {"true"}}}},
      {"short options take any next argument", {"-o", "--force", "-t", "-x"}, "", {}, {{"out", {"--force"}}, {"target", {"-x"}}}},
      {"short flags", {"-h", "-v", "-q", "-f"}, "", {}, {{"help", {"true"}}, {"version", {"true"}}, {"quiet", {"true"}}, {"force", {"true"}}}},
      {"terminator keeps the command empty", {"--", "verify", "x"}, "", {"verify", "x"}, {}},
      {"terminator after the command", {"v", "--", "--json", "-x"}, "v", {"--json", "-x"}, {}},
      {"empty argument before the command is dropped", {"", "verify", "p"}, "verify", {"p"}, {}},
      {"empty argument after the command is positional", {"verify", ""}, "verify", {""}, {}},
      {"single dash is positional", {"-", "x"}, "-", {"x"}, {}},
      {"repeated options keep every value", {"--source", "a", "--source", "b", "--out", "a", "--out", "b"}, "", {},
       {{"source", {"a", "b"}}, {"out", {"a", "b"}}}},
      {"unknown long options are stored", {"--whatever", "1"}, "", {}, {{"whatever", {"1"}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.args);
    // Has to be an ASSERT: the lines below read the parsed value through r, which a failed parse
    // does not hold.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->command, c.command) << c.name;
    EXPECT_EQ(r->positional, c.positional) << c.name;
    EXPECT_EQ(r->options, c.options) << c.name;
  }
}

// Messages are compared in full. The position in the UTF-8 errors counts from 1 and includes the
// command, so the bad bytes after "verify" are argument 2. Short flags cannot be joined: "-hv" is
// one unknown option, not -h and -v. In "--topic -x" the dash keeps -x from becoming the topic, so
// it is parsed by itself and rejected.
TEST(CliParse, TableOfParseErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--=x"}, "非法参数 --"},
      {{"-x"}, "未知参数 -x"},
      {{"-json"}, "未知参数 -json"},
      {{"-hv"}, "未知参数 -hv"},
      {{"generate", "-o"}, "参数 -o 缺少值"},
      {{"-t"}, "参数 -t 缺少值"},
      {{"--topic", "-x"}, "未知参数 -x"},
      {{"verify", std::string("\xff\xfe", 2)}, "第 2 个参数不是合法 UTF-8"},
      {{std::string("--out=\xc0\xaf")}, "第 1 个参数不是合法 UTF-8"},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_args(args);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(CliOptionLookups, FlagLastAndValues) {
  // Each bare flag here is followed by a dash-led argument, so it takes no value. The stored lists
  // are json {"false"}, q {"true", "false"}, x {"false"} and out {"a", "b"}.
  auto o = parse_args({"--json=false", "--q", "--q=false", "--x=false", "--out", "a", "--out", "b"}).value();
  EXPECT_FALSE(opt_flag(o, "json"));
  EXPECT_TRUE(opt_flag(o, "q"));  // any value other than "false" switches it on
  EXPECT_FALSE(opt_flag(o, "x"));
  EXPECT_FALSE(opt_flag(o, "missing"));
  EXPECT_EQ(opt_last(o, "out"), "b");
  EXPECT_EQ(opt_last(o, "missing"), std::nullopt);
  EXPECT_EQ(opt_values(o, "out"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(opt_values(o, "missing").empty());
  // Only the text "false" turns a flag off, so even "--json=no" counts as on.
  for (const char* on : {"--json", "--json=true", "--json=1", "--json=no"})
    EXPECT_TRUE(opt_flag(parse_args({on}).value(), "json")) << on;
  // The mirror of the q case above: one value that is on is enough, whether it stands before or
  // after the "false".
  EXPECT_TRUE(opt_flag(parse_args({"--json=false", "--json"}).value(), "json"));
}

// --- the real binary, as a user runs it ---------------------------------------------------

std::string read_golden(const std::string& name) {
  return test::slurp(std::string(AGENT_TEST_DATA) + "/golden/" + name);
}

// Takes args by value because the binary's path is put in front as argv[0]; the caller's vector,
// often a table row used again in a failure message, stays as it was.
test::ProcessResult agent(std::vector<std::string> args, test::ProcessOptions opts = {}) {
  args.insert(args.begin(), AGENT_BIN);
  return test::run_process(args, opts);
}

TEST(AgentBinary, HelpAndVersionMatchGoldenFiles) {
  const std::string help = read_golden("help.txt");
  const std::string version = read_golden("version.txt");
  // An empty golden text would let a binary that prints nothing pass the help rows below.
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(version, "mirevol-agent 1.0.0 (c++, single-binary)\n");

  struct Case {
    std::vector<std::string> args;
    // A reference to one of the two strings above, which outlive the table. A row written with a
    // string literal instead would refer to a temporary that is gone before the loop reads it.
    const std::string& out;
  };
  const std::vector<Case> cases = {
      {{}, help},
      {{"help"}, help},
      {{"--help"}, help},
      {{"generate", "--help"}, help},  // help wins: nothing is generated
      {{"--", "verify", "x"}, help},
      {{"-v"}, version},
      {{"version"}, version},
      {{"-h", "-v"}, version},  // the version check comes first
      {{"version", "--json"}, version},
  };
  for (const auto& c : cases) {
    auto r = agent(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

TEST(AgentBinary, HelpOptionColumnsLineUp) {
  // Every option line with a description starts it at display column 26 (2 + 24),
  // counting Chinese characters as two columns.
  std::istringstream lines(read_golden("help.txt"));
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("  --", 0) != 0) continue;
    // Option texts hold single blanks only; the padding before a description is longer.
    std::size_t gap = line.find("  ", 2);
    // Options without a description have no column to check and are left out of the count at the
    // end.
    if (gap == std::string::npos) continue;
    std::size_t desc = line.find_first_not_of(' ', gap);
    std::size_t columns = 0;
    // Steps over whole characters, taking the length from the UTF-8 lead byte, so continuation
    // bytes are never read as a lead. Example: "  --out <目录>" is 16 bytes but 14 columns, so it
    // needs 12 blanks of padding to reach column 26.
    for (std::size_t i = 0; i < desc;) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      columns += len == 3 ? 2 : 1;  // the CJK in option texts is all three-byte and wide
      i += len;
    }
    EXPECT_EQ(columns, 26u) << line;
    ++checked;
  }
  // Without the count, a changed line prefix or an empty golden file would pass with nothing
  // checked. Adding or removing an option that has a description means changing this number too.
  EXPECT_EQ(checked, 21);
}

// The help states the defaults a run starts from and the limits its options are clamped to; it
// is written as text, so each stated value is held against its constant.
TEST(AgentBinary, HelpStatesTheDefaultsAndLimitsARunUses) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  const std::string version(kDefaultPackageVersion);
  // Each stated fragment runs on to the bracket or comma after its last number, so a default of 8
  // cannot be found inside 80.
  const struct {
    std::string line_start;
    std::string stated;
  } cases[] = {
      {"  --out <目录>", "（默认 " + std::string(kDefaultOutDir) + "）"},
      {"  --version <x.y.z>", "（默认 " + version + "）"},
      {"  mirevol-agent bundle ", " [--version " + version + "]"},
      {"  --pages <n>", "（默认 " + n(kDefaultMaxPages) + "）"},
      {"  --depth <n>", "（默认 " + n(kDefaultMaxDepth) + "，最大 " + n(kMaxDepth) + "）"},
      {"  --min-chars <n>", "（默认 " + n(kDefaultMinContentChars) + "）"},
      {"  --per-section <n>", "（默认 " + n(kDefaultQuestionsPerSection) + "）"},
      {"  --cases <n>", "（默认 " + n(kDefaultCaseTotal) + "，最多 " + n(kMaxCases) + "，"},
      {"  --sections <n>", "（默认 " + n(kDefaultMaxSections) + "）"},
  };
  const std::string help = agent({"help"}).out;
  for (const auto& c : cases) {
    // The newline ties the match to the start of a line, so an option mentioned inside another
    // line's text is not taken for its own entry.
    const std::size_t start = help.find("\n" + c.line_start);
    ASSERT_NE(start, std::string::npos) << c.line_start;
    // start is the newline before the line, hence the + 1 and the - 1. With start 10 and the next
    // newline at 30, this takes the 19 bytes from 11 to 29.
    const std::string line = help.substr(start + 1, help.find('\n', start + 1) - start - 1);
    EXPECT_NE(line.find(c.stated), std::string::npos) << line << "\nstates no " << c.stated;
  }
}

// A command line that fails to parse is reported as plain text on standard error, although --json
// or --json-progress was given. The rows put the bad option once before and once after the JSON
// option to show that its place makes no difference.
TEST(AgentBinary, ParseErrorsHaveTheFixedFormEvenWithJson) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-x", "--json"}, {"verify", "--json-progress", "-o"}}) {
    auto r = agent(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 8), "[LA012] ");
    EXPECT_NE(r.err.find("\n提示：运行 mirevol-agent --help 查看用法\n"), std::string::npos) << r.err;
  }
}

TEST(AgentBinary, UnknownCommandInEachOutputForm) {
  auto human = agent({"foo"});
  EXPECT_EQ(human.status, 2);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err,
            "[LA012] 未知命令：foo\n"
            "提示：可用命令：generate / interact / verify / unpack / bundle / extract / doctor / version\n");

  auto json = agent({"foo", "--json", "--json-progress"});  // --json wins
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out,
            "{\n"
            "  \"ok\": false,\n"
            "  \"error\": {\n"
            "    \"code\": \"LA012\",\n"
            "    \"message\": \"未知命令：foo\",\n"
            "    \"hint\": \"可用命令：generate / interact / verify / unpack / bundle / extract / doctor / version\",\n"
            "    \"retryable\": false,\n"
            "    \"details\": null\n"
            "  }\n"
            "}\n");

  auto line = agent({"foo", "--json-progress"});
  EXPECT_EQ(line.status, 2);
  ASSERT_EQ(line.out.back(), '\n');
  // The first newline is also the last byte, so the output is exactly one line.
  ASSERT_EQ(line.out.find('\n'), line.out.size() - 1) << "one line";
  auto v = json_parse(line.out.substr(0, line.out.size() - 1));
  ASSERT_TRUE(v.ok()) << v.error();
  // The "at" value is not known beforehand, so the line is checked in pieces around it. Keys come
  // in alphabetical order here, unlike the indented --json form above, which starts with "ok".
  const std::string prefix = "{\"at\":\"";
  EXPECT_EQ(line.out.substr(0, prefix.size()), prefix);
  EXPECT_NE(line.out.find("\",\"error\":{\"code\":\"LA012\",\"details\":null,\"hint\":\"可用命令："), std::string::npos)
      << line.out;
  EXPECT_NE(line.out.find("\"retryable\":false},\"ok\":false,\"type\":\"error\"}\n"), std::string::npos) << line.out;
}

// Each row's text is what only that command prints, so a name sent to another handler fails.
TEST(CommandTable, EveryEntryRunsItsOwnHandlerByName) {
  // out_starts and err_starts are prefixes, except that an empty one means the stream must be
  // empty.
  struct Case {
    std::string name;
    int status;
    std::string out_starts;
    std::string err_starts;
  };
  const std::vector<Case> cases = {
      {"generate", 1, "", "[LA001] 至少提供 --topic、--source、--text、--url 或 --web 之一\n"},
      {"interact", 1, "{\"at\":\"", ""},
      {"verify", 2, "", "[LA012] verify 需要指定目录或 ZIP\n"},
      {"unpack", 2, "", "[LA012] unpack 需要指定 ZIP\n"},
      {"bundle", 2, "", "[LA012] bundle 至少需要一个学习库包（目录或 ZIP）\n"},
      {"extract", 2, "", "[LA012] extract 需要 --source 或 --text\n"},
      {"doctor", 0, "mirevol-agent 1.0.0 (", ""},
      {"version", 0, read_golden("version.txt"), ""},
      {"help", 0, read_golden("help.txt"), ""},
  };
  std::set<std::string_view> names;
  for (const Command& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    auto row = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.name == c.name; });
    // Stops the test before row is dereferenced. A command added to the table fails here until it
    // gets a row above.
    ASSERT_NE(row, cases.end()) << c.name << " has no case here";
    test::ScratchDir dir("cli-command");  // generate and interact make their output folder
    test::ProcessOptions in_dir;
    in_dir.cwd = dir.path().string();
    auto r = agent({std::string(c.name)}, in_dir);
    EXPECT_EQ(r.status, row->status) << c.name;
    EXPECT_EQ(r.out.substr(0, row->out_starts.size()), row->out_starts) << c.name;
    EXPECT_EQ(r.err.substr(0, row->err_starts.size()), row->err_starts) << c.name;
    // An empty prefix matches any output in the checks above, so silence has to be checked
    // separately.
    if (row->out_starts.empty()) {
      EXPECT_EQ(r.out, "") << c.name;
    }
    if (row->err_starts.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
  // The names are distinct and each one found a row, so equal sizes mean that no row is left over
  // for a command the table no longer has.
  EXPECT_EQ(names.size(), cases.size());
}

TEST(CommandTable, HelpAndTheUnknownCommandHintNameTheTableEntries) {
  std::vector<std::string> usage_names, table_usage_names, hint_names;
  std::istringstream lines(help_text());
  const std::string prefix = "  mirevol-agent ";
  // Takes the word after the prefix up to the next blank: a line starting "  mirevol-agent bundle
  // " gives "bundle". If no blank follows, the rest of the line is taken.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) usage_names.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
  for (const Command& c : command_table()) {
    if (!c.usage.empty()) table_usage_names.emplace_back(c.name);
    if (c.in_unknown_hint) hint_names.emplace_back(c.name);
  }
  // Compares vectors, so the help must list the commands in table order too. A command with an
  // empty usage has to be missing from the help.
  EXPECT_EQ(usage_names, table_usage_names) << "every usage line in help is a command of the table";
  EXPECT_EQ(hint_names, (std::vector<std::string>{"generate", "interact", "verify", "unpack", "bundle", "extract",
                                                   "doctor", "version"}));

  std::string hint = "可用命令：";
  for (std::size_t i = 0; i < hint_names.size(); ++i) hint += (i ? " / " : "") + hint_names[i];
  // "helps" is one letter longer than a real command, which shows that names are matched whole and
  // not by prefix.
  EXPECT_EQ(agent({"helps"}).err, "[LA012] 未知命令：helps\n提示：" + hint + "\n");
}

// Runs each failure once as text and once with --json, and expects the same code, hint and exit
// status in both. The expected values come from error_code_row, so a changed hint or status in
// that table needs no change here.
TEST(AgentBinary, FailuresShowTheCodeHintAndExitStatusOfTheTable) {
  struct Case {
    std::vector<std::string> args;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {{"verify"}, ErrorCode::Usage},
      {{"verify", "no-such-package"}, ErrorCode::PathNotFound},
      // Refused before any request: the test needs no network.
      {{"extract", "--source", "https://user:pw@example.org/page"}, ErrorCode::SourceNotAllowed},
  };
  for (const auto& c : cases) {
    const ErrorCodeRow& row = error_code_row(c.code);
    test::ScratchDir dir("cli-codes");
    test::ProcessOptions in_dir;
    // Makes the relative path "no-such-package" resolve inside the scratch folder, not wherever
    // the test was started.
    in_dir.cwd = dir.path().string();
    auto text = agent(c.args, in_dir);
    EXPECT_EQ(text.status, row.exit_status) << row.text;
    // The 3 counts the two brackets and the blank: a five-letter code such as LA012 gives the 8
    // bytes of "[LA012] ".
    EXPECT_EQ(text.err.substr(0, row.text.size() + 3), "[" + std::string(row.text) + "] ") << text.err;

    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    auto json = agent(json_args, in_dir);
    EXPECT_EQ(json.status, row.exit_status) << row.text;
    auto doc = json_parse(json.out);
    ASSERT_TRUE(doc.ok()) << json.out;
    const JsonValue* error = json_get(*doc, "error");
    ASSERT_NE(error, nullptr) << json.out;
    EXPECT_EQ(json_as_str(json_get(*error, "code")), std::string(row.text));
    EXPECT_EQ(json_as_str(json_get(*error, "hint")), std::string(row.hint)) << row.text;
    EXPECT_NE(text.err.find("\n提示：" + std::string(row.hint) + "\n"), std::string::npos) << text.err;
  }
}

// Failures of interact go to standard output as JSON lines even without --json, and standard error
// stays empty. Only the first line is parsed, so further events may follow it.
TEST(AgentBinary, InteractAlwaysWritesEventLinesAndExitsOne) {
  test::ScratchDir dir("cli-interact");  // interact makes its output folder before it fails
  for (const auto& args : std::vector<std::vector<std::string>>{{"interact"}, {"interact", "--json"}}) {
    test::ProcessOptions in_dir;
    in_dir.cwd = dir.path().string();
    auto r = agent(args, in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    auto v = json_parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(v.ok()) << r.out;
    EXPECT_EQ(json_as_str(json_get(*v, "type")), "error");
  }
}

TEST(AgentBinary, WriteFailuresExitWith101) {
  test::ProcessOptions full;
  // Writes to /dev/full fail as if the disk were full. Standard error is not affected, so the
  // message can still be checked there.
  full.stdout_to_dev_full = true;
  auto r = agent({"help"}, full);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("无法写入标准输出"), std::string::npos);

  test::ProcessOptions closed;
  closed.close_stdout_pipe = true;
  EXPECT_EQ(agent({"version"}, closed).status, 101);  // a broken pipe, not a silent death by SIGPIPE
}

}  // namespace
}  // namespace la
