// Calls from the page's bridge: permissions of facility commands, the road to the dispatcher,
// and the page check.
#include "page_router.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "permissions.h"

namespace mirevol {
namespace {

using nlohmann::json;
using testing::Answers;
using testing::FakeShell;
using testing::TempDir;

// Takes the place of the facility side of the router. Every call that gets through is logged as
// its name, a space and its arguments as compact JSON, and is answered with "facility". That value
// shows which road a call took, and an empty log shows that the router stopped it.
struct RecordingFacilities : Facilities {
  std::vector<std::string> calls;
  void call(const std::string& name, const json& args, const std::string&, ResponderPtr reply) override {
    calls.push_back(name + " " + args.dump());
    reply->resolve("facility");
  }
};

class RouterTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeShell shell{dir.path()};
  RecordingFacilities facilities;

  // Sends one message and returns its single answer, failing the test when there are none or
  // several. The sink points into the local `answers`, so the tasks have to end before this
  // returns.
  json route(const json& message, bool from_app_page = true) {
    Answers answers;
    auto call = read_page_call(message);
    EXPECT_TRUE(call.ok()) << message.dump();
    route_page_call(shell, facilities, std::move(*call), "main", from_app_page,
                    make_responder(message.value("cmd", ""), answers.sink()));
    // FakeShell only queues blocking work, so a command that answers from a task has no envelope
    // until this runs. It also means that one route() has finished its work before the next
    // begins.
    shell.join_tasks();
    EXPECT_EQ(answers.envelopes.size(), 1u) << message.dump();
    return answers.envelopes.empty() ? json() : answers.envelopes[0];
  }
};

TEST_F(RouterTest, RefusedFacilityCommandsNeverReachTheShell) {
  // These names get "not allowed" rather than the "not found" of unknown names: the router knows
  // them and withholds them.
  for (const char* name : {"deep_link.get_current", "deep_link.register", "dialog.ask", "dialog.confirm", "app.exit",
                           "window.set_size", "window.set_position", "window.show", "window.hide", "window.close"}) {
    const json e = route({{"cmd", name}, {"args", json::object()}});
    EXPECT_EQ(e["error"], std::string(name) + " not allowed: the page has no permission for this command");
  }
  EXPECT_TRUE(facilities.calls.empty());
}

TEST_F(RouterTest, GrantedFacilityCommandsGoToTheShellWithTheirArguments) {
  EXPECT_EQ(route({{"cmd", "event.listen"}, {"args", {{"event", "mirevol://import"}}}})["value"], "facility");
  EXPECT_EQ(route({{"cmd", "dialog.save"}, {"args", {{"options", {{"title", "t"}}}}}})["value"], "facility");
  EXPECT_EQ(facilities.calls, (std::vector<std::string>{R"(event.listen {"event":"mirevol://import"})",
                                                        R"(dialog.save {"options":{"title":"t"}})"}));
}

// A dotted name alone does not make a facility command, and names are case-sensitive: State_read
// is unknown although state_read works.
TEST_F(RouterTest, UnknownNamesAreNotFound) {
  EXPECT_EQ(route({{"cmd", "window.fly"}})["error"], "command window.fly not found");
  EXPECT_EQ(route({{"cmd", "State_read"}})["error"], "command State_read not found");
  EXPECT_TRUE(facilities.calls.empty());
}

// The write answers null and the read then returns "hello", so the order of these two calls
// matters.
TEST_F(RouterTest, ApplicationCommandsAlwaysReachTheDispatcher) {
  EXPECT_EQ(route({{"cmd", "state_write"}, {"args", {{"contents", "hello"}}}})["value"], nullptr);
  EXPECT_EQ(route({{"cmd", "state_read"}, {"args", json::object()}})["value"], "hello");
  EXPECT_EQ(route({{"cmd", "core_version"}})["value"], "1.0.0");
}

TEST_F(RouterTest, BytesPayloadReachesTheDispatcherAsBytes) {
  // The command wants a named argument, so its error text reveals that the payload was still
  // marked as bytes on arrival.
  const json e = route({{"cmd", "blob_read"}, {"bytes", {1, 2}}});
  EXPECT_EQ(e["error"], "invalid args `name` for command `blob_read`: command blob_read expected a value for key "
                        "name but the IPC call used a bytes payload");
}

TEST_F(RouterTest, CallsFromAnotherPageAreRefusedBeforeAnyHandler) {
  const json e = route({{"cmd", "state_write"}, {"args", {{"contents", "evil"}}}}, /*from_app_page=*/false);
  EXPECT_EQ(e["error"], kForeignPageText);
  // The error text alone would not show that the write never ran, so the disk is checked too.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state"));
  EXPECT_EQ(route({{"cmd", "dialog.open"}}, false)["error"], kForeignPageText);
  EXPECT_TRUE(facilities.calls.empty());
}

TEST(PageCallMessages, MalformedMessagesAreRefused) {
  EXPECT_FALSE(read_page_call(json::array()).ok());
  EXPECT_FALSE(read_page_call({{"args", {}}}).ok());
  EXPECT_FALSE(read_page_call({{"cmd", 5}}).ok());
  // 256 is one more than a byte can hold; the next case gives the bytes as text instead of an
  // array of numbers.
  EXPECT_FALSE(read_page_call({{"cmd", "x"}, {"bytes", {1, 256}}}).ok());
  EXPECT_FALSE(read_page_call({{"cmd", "x"}, {"bytes", "AA=="}}).ok());
}

TEST(Permissions, ApplicationCommandNamesAreNeverFacilityNames) {
  for (const auto& f : facility_commands()) EXPECT_TRUE(is_facility_command(f.name)) << f.name;
  EXPECT_FALSE(is_facility_command("state_read"));
}

}  // namespace
}  // namespace mirevol
