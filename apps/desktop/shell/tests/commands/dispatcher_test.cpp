// The dispatcher's contract with the page: exact names, argument extraction in table order with
// its type rules and error texts, synchronous and asynchronous answers, exactly one answer.
#include "commands/dispatcher.h"

#include "commands/command_table.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

// What one dispatched call came to. When the dispatcher declines a name, routed is false and
// envelopes holds no filler answer. Otherwise envelopes is read after the shell's tasks are
// joined, so its size shows a missing or a doubled answer as well as its content.
struct Outcome {
  bool routed = false;
  std::vector<json> envelopes;
};

// Runs one call to its end as the window "main". The inner block ends before the tasks are joined,
// so this function's own reference to the responder is gone by then. If a task also let go without
// answering, the responder's own rejection would show up in the outcome.
Outcome dispatch(FakeShell& shell, const std::string& name, Payload payload) {
  Answers answers;
  Outcome out;
  {
    auto reply = make_responder(name, answers.sink());
    out.routed = command_dispatcher(shell, CommandCall{name, std::move(payload), "main", reply});
    if (!out.routed) {
      // Not ours: the caller answers; keep the responder from answering on its own.
      reply->reject("unrouted");
      answers.envelopes.clear();
    }
  }
  // Asynchronous commands answer from their task, so copying the envelopes before the join could
  // miss their answer.
  shell.join_tasks();
  out.envelopes = answers.envelopes;
  return out;
}

Outcome dispatch_json(FakeShell& shell, const std::string& name, const std::string& args) {
  return dispatch(shell, name, json::parse(args));
}

// Builds the expected text of an argument error. The key comes first in the parameter list
// although the text names the command first; both are strings, so swapped arguments would compile.
std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "命令 " + command + " 的参数 " + key + " 无效：" + reason;
}

class DispatcherTest : public shelltest::ShellTest {};

TEST_F(DispatcherTest, TableHoldsThirtyOneCommandsEightOfThemAsynchronous) {
  // This copy must be a view of the table's own rows: the address comparison below could not hold
  // for rows copied into new storage.
  const auto table = command_table();
  EXPECT_EQ(table.size(), 31u);
  std::vector<std::string> async;
  for (const auto& c : table) {
    if (c.mode == Mode::Async) async.emplace_back(c.name);
    // Pins the length of a name at 8 to 19 bytes. Both ends are in use: quit_app has 8 and
    // take_pending_import has 19, so a new command outside the range fails here.
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 19u) << c.name;
    // Comparing addresses, not names, also rules out duplicates: two rows with one name could not
    // both be what the lookup returns.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  // The vectors are compared in order, so moving an asynchronous row past another one in the table
  // fails as surely as changing its mode.
  EXPECT_EQ(async, (std::vector<std::string>{"read_import_path", "la_generate", "la_extract_ocr", "la_interact_start",
                                             "la_search_banks", "la_repo_files", "http_fetch_b64",
                                             "download_update"}));
}

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  // Near misses of real names: changed case, a trailing space, a hyphen for the underscore,
  // nothing at all, one letter too few, one too many, and a name of 29 characters, longer than the
  // table's longest.
  for (const char* name : {"State_read", "state_read ", "state-read", "STATE_READ", "", "state_rea", "core_version2",
                           "a_very_long_command_name_here"}) {
    const auto out = dispatch_json(shell, name, "{}");
    EXPECT_FALSE(out.routed) << name;
    EXPECT_TRUE(out.envelopes.empty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state")) << "no handler may run for an unknown name";
}

// One row per edge case: command, argument object, and the one answer expected.
struct Case {
  const char* what;
  const char* command;
  const char* args;
  bool ok;
  std::string answer;  // the value's JSON text when ok, else the error text
};

TEST_F(DispatcherTest, ArgumentExtractionEdgeCases) {
  const std::string gen = "la_generate";
  // A blank topic is the handler's first check: its text shows that the arguments passed.
  const std::string handler_reached = "请填写学习主题";
  // The rows run in order on one shell. Those that reach a handler of la_generate or
  // la_interact_start still expect ok to be false, because their topic is a single blank and the
  // handler turns it down. Rows with the topic "t" must fail earlier, on an argument. Where two
  // arguments are bad, the one first in table order is named: {"sources":5} is reported for the
  // missing topic, not for the number. Numbers are quoted as parsed, so 1e3 comes back as 1000.0.
  const std::vector<Case> cases = {
      {"core_version ignores its arguments", "core_version", R"([1,2])", true, R"("1.0.0")"},
      {"app_version answers the configured version", "app_version", "{}", true, R"("1.0.8")"},
      {"mock missing", "la_generate", R"({"topic":"t","sources":[]})", false,
       arg_error("mock", gen, "缺少这个必需的参数")},
      {"mock as a string", "la_generate", R"({"topic":"t","sources":[],"mock":"true"})", false,
       arg_error("mock", gen, R"(应为布尔值（true 或 false），收到的是文本 "true")")},
      {"web missing goes ahead", "la_generate", R"({"topic":" ","sources":[],"mock":true})", false, handler_reached},
      {"web null goes ahead", "la_generate", R"({"topic":" ","sources":[],"mock":true,"web":null})", false, handler_reached},
      {"count with a fraction", "la_generate", R"({"topic":"t","sources":[],"mock":true,"perSection":2.5})", false,
       arg_error("perSection", gen, "应为0 到 4294967295 的整数，收到的是小数 2.5")},
      {"count written 2.0", "la_generate", R"({"topic":"t","sources":[],"mock":true,"perSection":2.0})", false,
       arg_error("perSection", gen, "应为0 到 4294967295 的整数，收到的是小数 2.0")},
      {"count with an exponent", "la_generate", R"({"topic":"t","sources":[],"mock":true,"caseCount":1e3})", false,
       arg_error("caseCount", gen, "应为0 到 4294967295 的整数，收到的是小数 1000.0")},
      {"negative count", "la_generate", R"({"topic":"t","sources":[],"mock":true,"perSection":-1})", false,
       arg_error("perSection", gen, "超出范围：应为0 到 4294967295 的整数，收到的是整数 -1")},
      {"count above u32", "la_generate", R"({"topic":"t","sources":[],"mock":true,"perSection":4294967296})", false,
       arg_error("perSection", gen, "超出范围：应为0 到 4294967295 的整数，收到的是整数 4294967296")},
      {"count 0 is accepted", "la_generate", R"({"topic":" ","sources":[],"mock":true,"perSection":0})", false,
       handler_reached},
      {"largest count is accepted", "la_generate",
       R"({"topic":" ","sources":[],"mock":true,"maxSections":4294967295})", false, handler_reached},
      {"count as a string", "la_library_meta", R"({"sid":"s","chapters":"3"})", false,
       arg_error("chapters", "la_library_meta", R"(应为0 到 4294967295 的整数，收到的是文本 "3")")},
      {"text list holding a number", "la_generate", R"({"topic":"t","sources":["a",1],"mock":true})", false,
       arg_error("sources", gen, "列表中的每一项都应为文本，收到的是整数 1")},
      {"text list given as text", "la_generate", R"({"topic":"t","sources":"a","mock":true})", false,
       arg_error("sources", gen, R"(应为文本列表，收到的是文本 "a")")},
      {"required text given as null", "la_interact_cancel", R"({"sessionId":null})", false,
       arg_error("sessionId", "la_interact_cancel", "应为文本，收到的是空值 null")},
      {"optional text of another type", "la_generate", R"({"topic":"t","sources":[],"mock":true,"note":5})", false,
       arg_error("note", gen, "应为文本，收到的是整数 5")},
      {"object where text is expected", "subject_read", R"({"sid":{}})", false,
       arg_error("sid", "subject_read", "应为文本，收到的是对象")},
      {"extraction stops at the first key", "subject_write", "{}", false,
       arg_error("sid", "subject_write", "缺少这个必需的参数")},
      {"topic checked before mock", "la_generate", R"({"sources":5})", false,
       arg_error("topic", gen, "缺少这个必需的参数")},
      {"message null is a value", "la_interact_reply", R"({"sessionId":"s","message":null})", false,
       "交互会话已结束"},
      {"message missing", "la_interact_reply", R"({"sessionId":"s"})", false,
       arg_error("message", "la_interact_reply", "缺少这个必需的参数")},
      {"a payload that is no object has no keys", "blob_read", R"(["name"])", false,
       arg_error("name", "blob_read", "缺少这个必需的参数")},
      {"extra keys change nothing", "state_write", R"({"contents":"x","sid":"../evil","more":[1]})", true, "null"},
      // The system reads a path only up to a NUL: the check and the work would name two files.
      {"a NUL inside the import root", "read_import_path", R"({"root":"/no-such-folder\u0000/x"})", false,
       arg_error("root", "read_import_path", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside a backup path", "write_backup_file", R"({"path":"a\u0000.json","contents":"x"})", false,
       arg_error("path", "write_backup_file", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside an export path", "write_export_file", R"({"path":"/x\u0000.json","contents":"x"})", false,
       arg_error("path", "write_export_file", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside the OCR image path", "la_extract_ocr", R"({"path":"/x\u0000.png"})", false,
       arg_error("path", "la_extract_ocr", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside an update path", "open_update", R"({"path":"/x\u0000.exe"})", false,
       arg_error("path", "open_update", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside a macOS update path", "install_update_mac", R"({"path":"/x\u0000.dmg"})", false,
       arg_error("path", "install_update_mac", "路径中含有空字符（NUL），不是有效的路径")},
      {"a NUL inside a source", "la_generate", R"({"topic":"t","sources":["/ok","/a\u0000b"],"mock":true})", false,
       arg_error("sources", gen, "路径中含有空字符（NUL），不是有效的路径")},
      {"a path type still wants a text", "read_import_path", R"({"root":5})", false,
       arg_error("root", "read_import_path", "应为文本，收到的是整数 5")},
      {"outline is not an argument of la_interact_start", "la_interact_start",
       R"({"topic":" ","sources":[],"mock":false,"outline":"x"})", false, handler_reached},
  };
  for (const auto& c : cases) {
    const auto out = dispatch_json(shell, c.command, c.args);
    // These two checks stop the test instead of going on, since the lines below index the first
    // envelope and would have nothing to read.
    ASSERT_TRUE(out.routed) << c.what;
    ASSERT_EQ(out.envelopes.size(), 1u) << c.what;
    shelltest::expect_answer(out.envelopes[0], c.ok, c.answer, c.what);
    // The page shows these texts as they come: Chinese, without the reader's type names.
    if (!c.ok) {
      // The search covers the complete error text, command and argument names included, so a new
      // row whose command or key contains one of these words would fail here too.
      for (const char* word : {"u32", "sequence", "map", "invalid", "expected", "floating"}) {
        EXPECT_EQ(out.envelopes[0]["error"].get<std::string>().find(word), std::string::npos) << c.what << ": " << word;
      }
    }
  }
}

TEST_F(DispatcherTest, BytesPayloadFailsEveryArgumentButCoreVersion) {
  // The vector selects the bytes form of the payload, which is reported differently from JSON of
  // the wrong shape. A JSON array counts as an object without keys and gives "missing", as the
  // blob_read row above shows; bytes get a text of their own.
  const auto out = dispatch(shell, "state_write", std::vector<uint8_t>{1, 2, 3});
  ASSERT_EQ(out.envelopes.size(), 1u);
  EXPECT_EQ(out.envelopes[0]["error"],
            arg_error("contents", "state_write", "应为 JSON 对象中的值，但调用传来的是字节数据"));
  // A command without arguments does not look at the payload at all.
  const auto listed = dispatch(shell, "subject_list", std::vector<uint8_t>{1});
  // at() throws when there is no answer, which fails the test instead of reading past the end. The
  // expected value is an empty list, as no subject has been written.
  EXPECT_EQ(listed.envelopes.at(0)["value"], json::array());
}

TEST_F(DispatcherTest, CoreVersionStaysWhenTheApplicationVersionChanges) {
  // Changed on a shell that already exists, so app_version has to read the configuration at the
  // time of the call, while core_version must not depend on it.
  shell.config_.version = "2.3.4";
  EXPECT_EQ(dispatch_json(shell, "app_version", "{}").envelopes.at(0)["value"], "2.3.4");
  EXPECT_EQ(dispatch_json(shell, "core_version", "{}").envelopes.at(0)["value"], "1.0.0");
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromTheirTaskAlsoWithABadArgument) {
  Answers answers;
  auto reply = make_responder("http_fetch_b64", answers.sink());
  ASSERT_TRUE(command_dispatcher(shell, CommandCall{"http_fetch_b64", json::object(), "main", reply}));
  // Drops the test's own reference, leaving the task's to keep the responder alive. If the
  // dispatcher had not passed one on, the responder would reject the call at this point and the
  // next check would find an envelope.
  reply.reset();
  EXPECT_TRUE(answers.envelopes.empty()) << "the call is answered by its task, not by the dispatcher";
  shell.join_tasks();
  ASSERT_EQ(answers.envelopes.size(), 1u);
  EXPECT_EQ(answers.envelopes[0]["error"],
            arg_error("url", "http_fetch_b64", "缺少这个必需的参数"));
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeTheDispatcherReturns) {
  Answers answers;
  // The reference stays alive through the check, so the one envelope must be the command's answer
  // and cannot be the rejection a responder gives when it is dropped. No task is joined here
  // either.
  auto reply = make_responder("state_read", answers.sink());
  ASSERT_TRUE(command_dispatcher(shell, CommandCall{"state_read", json::object(), "main", reply}));
  EXPECT_EQ(answers.envelopes.size(), 1u);
}

TEST_F(DispatcherTest, AHandlerThatThrowsIsAnsweredOnce) {
  // Makes the handler fail with an exception rather than an error result. The dispatcher has to
  // turn it into an answer made of the command's name and the exception's text, and must not let
  // it escape to the caller.
  shell.data_dir_throws = true;
  const auto out = dispatch_json(shell, "state_read", "{}");
  ASSERT_EQ(out.envelopes.size(), 1u);
  EXPECT_EQ(out.envelopes[0]["error"], "state_read failed: data folder exploded");
}

TEST_F(DispatcherTest, QuitAppAsksTheShellToExitWithZero) {
  const auto out = dispatch_json(shell, "quit_app", "{}");
  EXPECT_EQ(out.envelopes.at(0)["value"], nullptr);
  // The fake shell records the status instead of ending the process, so the answer can be checked
  // along with the request to exit.
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(DispatcherTest, PrintWindowPrintsTheCallingWindowAndPassesItsFailureOn) {
  const auto printed = dispatch_json(shell, "print_window", "{}");
  EXPECT_EQ(printed.envelopes.at(0)["value"], nullptr);
  shell.print_fails = true;
  const auto failed = dispatch_json(shell, "print_window", "{}");
  EXPECT_EQ(failed.envelopes.at(0)["error"], "打印机不可用");
  // Both calls are recorded, the failing one included, and both name the window that dispatch()
  // passes as the caller.
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"print main", "print main"}));
}

TEST(DispatcherManagedState, MissingManagedObjectsNameTheirArgument) {
  TempDir dir;
  // Objects the shell manages are reported like arguments, under the names state and hub, although
  // the page does not send them.
  FakeShell bare(dir.path(), /*with_managed_state=*/false);
  EXPECT_EQ(dispatch_json(bare, "take_pending_import", "{}").envelopes.at(0)["error"],
            "命令 take_pending_import 的参数 state 无效：程序没有登记这类共享对象");
  // A valid sessionId is supplied so that the error can concern nothing but the missing hub.
  EXPECT_EQ(dispatch_json(bare, "la_interact_cancel", R"({"sessionId":"s"})").envelopes.at(0)["error"],
            "命令 la_interact_cancel 的参数 hub 无效：程序没有登记这类共享对象");
}

TEST(ResponderTest, AnswersExactlyOnce) {
  Answers answers;
  {
    // The first answer wins and later ones are ignored. The block ends the responder before the
    // count is taken, so the test also shows that dropping an answered responder adds no
    // rejection.
    auto reply = make_responder("x", answers.sink());
    reply->resolve(1);
    reply->reject("late");
    reply->resolve(2);
  }
  ASSERT_EQ(answers.envelopes.size(), 1u);
  EXPECT_EQ(answers.envelopes[0], json::parse(R"({"ok":true,"value":1})"));

  // A call that nobody answered is rejected when its last reference goes.
  { auto dropped = make_responder("la_generate", answers.sink()); }
  ASSERT_EQ(answers.envelopes.size(), 2u);
  EXPECT_EQ(answers.envelopes[1]["error"], "命令 la_generate 结束时没有给出应答");
}

TEST(ResponderTest, TextThatIsNotUtf8StillMakesValidJson) {
  Answers answers;
  // The byte FF cannot occur in UTF-8, and the answer carries U+FFFD (EF BF BD) in its place. The
  // literals are split because a hex escape takes in as many hex digits as follow, and "b" is one:
  // unsplit, it would be read as part of the escape.
  make_responder("x", answers.sink())->resolve(std::string("a\xff" "b"));
  ASSERT_EQ(answers.envelopes.size(), 1u);
  EXPECT_EQ(answers.envelopes[0]["value"], "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace mirevol
