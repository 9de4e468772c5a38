// The shell's facilities as the page calls them through the bridge: the application's identity,
// events, the dialogs (what they are asked to show and what the page hears back), the secret
// part's argument check, and the table against the permission rules.
#include "commands/facility_table.h"

#include "commands/permissions.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

using Paths = std::optional<std::vector<std::string>>;

class FacilityTest : public shelltest::ShellTest {
 protected:
  // Registers the secret part before a test body runs, with no service behind it and a callback
  // that ignores its text. Secrets then last no longer than the object, which is why secret.status
  // reports persistent as false. GoogleTest builds a new fixture for each test, so a stored value
  // does not leak from one test into another.
  FacilityTest() {
    shell.managed().manage(std::make_shared<SecretFacility>(nullptr, [](const std::string&) {}));
  }
};

// One row per call: the bridge message, the user's choice when a dialog closes, the dialog it
// must show ("" for none) and the one answer expected.
struct Case {
  const char* what;
  const char* message;
  Paths choice;
  std::string shown;
  bool ok;
  std::string answer;  // the value's JSON text when ok, else the error text
};

// A cancelled dialog is no list at all, which differs from an empty list. With multiple set, the
// page gets null for the first and [] for the second; without it, null for both.
const Paths kCancel = std::nullopt;
const Paths kTwoFiles = std::vector<std::string>{"/home/u/a.doc", "/home/u/b.doc"};
const Paths kNoFiles = std::vector<std::string>{};
// The fake's record of an open dialog that was given no usable option. The rows with missing,
// malformed or wrongly typed options share it, which shows that bad options fall back to the
// defaults and do not fail the call.
constexpr char kDefaultOpen[] = "open main title= multiple=0 directory=0 from= filters=";

TEST_F(FacilityTest, CallsAndTheirAnswers) {
  // The rows share one fixture and their order matters for the secret part: secret.get expects the
  // value stored by the row before it. In the row on filters, the number 5 is dropped from the
  // extensions and "*" stays without a dot, giving DOC:*.doc,*. The entry "junk" disappears
  // because it is no object, while the last two entries are objects and stay as filters with no
  // name and no pattern, each written as a lone colon.
  const std::vector<Case> cases = {
      {"app.name", R"({"cmd":"app.name","args":{}})", kCancel, "", true, R"("Mirevol")"},
      {"app.version", R"({"cmd":"app.version","args":{}})", kCancel, "", true, R"("1.0.8")"},
      {"app.identifier", R"({"cmd":"app.identifier"})", kCancel, "", true, R"("com.mirevol.app")"},
      {"app.shell_version", R"({"cmd":"app.shell_version","args":{}})", kCancel, "", true,
       R"("WebKitGTK 9.8.7")"},
      {"app.name ignores a bytes payload", R"({"cmd":"app.name","bytes":[1]})", kCancel, "", true, R"("Mirevol")"},
      {"event.listen", R"({"cmd":"event.listen","args":{"event":"mirevol://import"}})", kCancel, "", true, "null"},
      {"event.listen without a name", R"({"cmd":"event.listen","args":{}})", kCancel, "", true, "null"},
      {"event.unlisten", R"({"cmd":"event.unlisten","args":{"event":"x"}})", kCancel, "", true, "null"},

      {"open with every option, several chosen",
       R"({"cmd":"dialog.open","args":{"options":{"title":"选择学习资料","multiple":true,"directory":false,
           "defaultPath":"/home/u","filters":[{"name":"DOC","extensions":["doc","docx"]},{"name":"All","extensions":["*"]}]}}})",
       kTwoFiles, "open main title=选择学习资料 multiple=1 directory=0 from=/home/u filters=DOC:*.doc,*.docx;All:*",
       true, R"(["/home/u/a.doc","/home/u/b.doc"])"},
      {"open one: the first path", R"({"cmd":"dialog.open","args":{"options":{"directory":true}}})", kTwoFiles,
       "open main title= multiple=0 directory=1 from= filters=", true, R"("/home/u/a.doc")"},
      {"open cancelled", R"({"cmd":"dialog.open","args":{"options":{"multiple":true}}})", kCancel,
       "open main title= multiple=1 directory=0 from= filters=", true, "null"},
      {"open several, none chosen", R"({"cmd":"dialog.open","args":{"options":{"multiple":true}}})", kNoFiles,
       "open main title= multiple=1 directory=0 from= filters=", true, "[]"},
      {"open one, none chosen", R"({"cmd":"dialog.open","args":{"options":{}}})", kNoFiles, kDefaultOpen, true,
       "null"},
      {"open without options", R"({"cmd":"dialog.open","args":{}})", kCancel, kDefaultOpen, true, "null"},
      {"open with options that are not an object", R"({"cmd":"dialog.open","args":{"options":"all"}})", kCancel,
       kDefaultOpen, true, "null"},
      {"open with a bytes payload", R"({"cmd":"dialog.open","bytes":[1,2]})", kCancel, kDefaultOpen, true, "null"},
      {"open with options of other types",
       R"({"cmd":"dialog.open","args":{"options":{"title":5,"multiple":"yes","directory":1,"defaultPath":[],"filters":{}}}})",
       kTwoFiles, kDefaultOpen, true, R"("/home/u/a.doc")"},
      {"filters keep what they can",
       R"({"cmd":"dialog.open","args":{"options":{"filters":[{"name":"DOC","extensions":["doc",5,"*"]},"junk",{"extensions":"doc"},{"name":7}]}}})",
       kCancel, "open main title= multiple=0 directory=0 from= filters=DOC:*.doc,*;:;:", true, "null"},

      {"save", R"({"cmd":"dialog.save","args":{"options":{"title":"导出考卷","defaultPath":"paper.doc",
           "filters":[{"name":"DOC","extensions":["doc"]}]}}})",
       std::vector<std::string>{"/home/u/paper.doc"}, "save main title=导出考卷 default=paper.doc filters=DOC:*.doc",
       true, R"("/home/u/paper.doc")"},
      {"save never answers a list", R"({"cmd":"dialog.save","args":{"options":{"multiple":true}}})", kTwoFiles,
       "save main title= default= filters=", true, R"("/home/u/a.doc")"},
      {"save cancelled", R"({"cmd":"dialog.save","args":{"options":{"defaultPath":"/tmp/x.doc"}}})", kCancel,
       "save main title= default=/tmp/x.doc filters=", true, "null"},

      {"message", R"({"cmd":"dialog.message","args":{"message":"已保存","options":{"title":"Mirevol"}}})", kCancel,
       "message main info title=Mirevol: 已保存", true, "true"},
      {"message kinds", R"({"cmd":"dialog.message","args":{"message":"m","options":{"kind":"warning"}}})", kCancel,
       "message main warning title=: m", true, "true"},
      {"message error", R"({"cmd":"dialog.message","args":{"message":"m","options":{"kind":"error"}}})", kCancel,
       "message main error title=: m", true, "true"},
      {"an unknown kind is info", R"({"cmd":"dialog.message","args":{"message":"m","options":{"kind":"fatal"}}})",
       kCancel, "message main info title=: m", true, "true"},
      {"a message that is not text is empty", R"({"cmd":"dialog.message","args":{"message":5}})", kCancel,
       "message main info title=: ", true, "true"},
      {"a missing message is empty", R"({"cmd":"dialog.message","args":{}})", kCancel, "message main info title=: ",
       true, "true"},

      {"secret.set without a value", R"({"cmd":"secret.set","args":{}})", kCancel, "", false,
       kSecretValueMissingText},
      {"secret.set with a number", R"({"cmd":"secret.set","args":{"value":42}})", kCancel, "", false,
       kSecretValueMissingText},
      {"secret.set with null", R"({"cmd":"secret.set","args":{"value":null}})", kCancel, "", false,
       kSecretValueMissingText},
      {"secret.set with args that are not an object", R"({"cmd":"secret.set","args":["sk-1"]})", kCancel, "", false,
       kSecretValueMissingText},
      {"secret.set with bytes", R"({"cmd":"secret.set","bytes":[115,107]})", kCancel, "", false,
       kSecretValueMissingText},
      {"secret.set with text", R"({"cmd":"secret.set","args":{"value":"sk-1"}})", kCancel, "", true, "null"},
      {"secret.get after it", R"({"cmd":"secret.get","args":{}})", kCancel, "", true, R"("sk-1")"},
      {"secret.status without a service", R"({"cmd":"secret.status"})", kCancel, "", true,
       R"({"persistent":false})"},
      {"secret.delete", R"({"cmd":"secret.delete","args":{}})", kCancel, "", true, "null"},

      {"an unknown command of a known facility", R"({"cmd":"dialog.fly","args":{}})", kCancel, "", false,
       "找不到命令 dialog.fly"},
      {"an unknown secret command", R"({"cmd":"secret.peek","args":{}})", kCancel, "", false,
       "找不到命令 secret.peek"},
      {"case counts", R"({"cmd":"App.name","args":{}})", kCancel, "", false, "找不到命令 App.name"},
      {"a facility without a command", R"({"cmd":"app.","args":{}})", kCancel, "", false, "找不到命令 app."},
      {"a refused dialog", R"({"cmd":"dialog.confirm","args":{"message":"m"}})", kCancel, "", false,
       "不允许调用命令 dialog.confirm：页面没有这个命令的权限"},
  };
  for (const auto& c : cases) {
    // Set before the call is sent, so it is in place whenever the dialog closes. Rows that show no
    // dialog are not affected by it.
    dialogs.choice = c.choice;
    send(json::parse(c.message));
    // Taken before the dialogs close, so that an answer given too early can be told from one given
    // on closing. The number concerns this row alone because settle() left no envelopes behind for
    // the previous one.
    const auto before_close = answers.envelopes.size();
    // Has to be read before close_all(), after which no dialog is open and the check below would
    // be skipped.
    const size_t opened = dialogs.still_open();
    dialogs.close_all();
    const auto got = settle();
    // Stops the test if the row has no answer, since got[0] is read further down. A second answer
    // fails here as well.
    ASSERT_EQ(got.size(), 1u) << c.what;
    // An empty text in the row means that no dialog may appear, which is how the refused and
    // unknown dialog commands are checked.
    EXPECT_EQ(dialogs.shown, c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown})
        << c.what;
    // Calls without a dialog may be answered at once, so the early count matters just for rows
    // that opened one.
    if (opened) {
      EXPECT_EQ(before_close, 0u) << c.what << ": the page hears back when the dialog closes";
    }
    // Without this the next row would be compared with this row's dialog as well as its own.
    dialogs.shown.clear();
    shelltest::expect_answer(got[0], c.ok, c.answer, c.what);
  }
}

TEST_F(FacilityTest, DialogsAnswerInTheOrderTheyClose) {
  send(json::parse(R"({"cmd":"dialog.message","args":{"message":"first"}})"));
  send(json::parse(R"({"cmd":"dialog.open","args":{}})"));
  // A second dialog may open while the first is still waiting, and the bridge holds back both
  // answers until they close.
  EXPECT_EQ(dialogs.still_open(), 2u);
  EXPECT_TRUE(settle().empty());
  // Set after both calls were sent, so the open dialog has to take the choice when it closes. The
  // message dialog answers true whatever the choice is.
  dialogs.choice = std::vector<std::string>{"/a"};
  dialogs.close_all();
  const auto got = settle();
  ASSERT_EQ(got.size(), 2u);
  // The answers carry nothing here to tell which call they belong to, so their order and type do:
  // true is the message box, the path is the file dialog.
  EXPECT_EQ(got[0]["value"], true);
  EXPECT_EQ(got[1]["value"], "/a");
}

// Without a secret facility the shell has no secret part: even a call with a bad argument is
// not found.
TEST(FacilityWithoutSecrets, SecretCallsAreNotFound) {
  TempDir dir;
  FakeShell shell(dir.path());
  shelltest::FakeHost host;
  Answers answers;
  // With a secret facility registered, the number 5 would be refused as a missing value. Here the
  // lookup has to fail first, so the page cannot mistake an absent part for a bad argument.
  for (const char* message : {R"({"cmd":"secret.get"})", R"({"cmd":"secret.set","args":{"value":5}})",
                              R"({"cmd":"secret.status"})"}) {
    const json m = json::parse(message);
    const std::string name = m["cmd"];
    // The dispatcher returns true for a command it cannot find, meaning that it has dealt with the
    // call and answered it. A message without args passes a JSON null.
    ASSERT_TRUE(facility_dispatcher(shell, host, FacilityCall{name, m.value("args", json()), "main",
                                                              make_responder(name, answers.sink())}));
    ASSERT_FALSE(answers.envelopes.empty()) << name;
    EXPECT_EQ(answers.envelopes.back()["error"], "找不到命令 " + name);
  }
  // One answer for each of the three calls. The loop looks at the latest envelope alone, so a
  // doubled answer would first show here.
  EXPECT_EQ(answers.envelopes.size(), 3u);
}

// Checks the table and the permission rules against each other in both directions. Each row must
// have a granted name, refused names must have no row, and the two counts must agree. As the
// lookups also rule out duplicate names, equal counts mean that no granted name lacks a row.
TEST(FacilityTable, EveryRowIsGrantedAndEveryGrantedNameHasARow) {
  for (const auto& f : facility_table()) {
    // Comparing addresses makes a second row with the same name fail, because the lookup can
    // return just one of them.
    EXPECT_EQ(find_facility(f.name), &f) << f.name;
    const FacilityCommand* c = find_facility_command(f.name);
    ASSERT_NE(c, nullptr) << f.name;
    EXPECT_EQ(c->permission, Permission::Granted) << f.name;
  }
  size_t granted = 0;
  for (const auto& c : facility_commands()) {
    EXPECT_EQ(find_facility_command(c.name), &c) << c.name;
    if (c.permission == Permission::Granted) {
      ++granted;
    } else {
      EXPECT_EQ(find_facility(c.name), nullptr) << c.name << " is refused, so no row may answer it";
    }
  }
  // This closes the remaining gap: a name granted in the rules but never given a row passes the
  // loops above and fails here.
  EXPECT_EQ(granted, facility_table().size());
  EXPECT_EQ(find_facility("app.exit"), nullptr);
}

}  // namespace
}  // namespace mirevol
