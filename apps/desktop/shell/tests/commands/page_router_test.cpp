// Calls from the page's bridge: permissions of facility commands, the road to the dispatcher,
// and the page check.
#include "commands/page_router.h"

#include "commands/permissions.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

class RouterTest : public shelltest::ShellTest {};

TEST_F(RouterTest, RefusedFacilityCommandsNeverReachTheShell) {
  // These names are known to the rules but not granted, so the page is told that it lacks
  // permission. An unknown name such as window.fly gets the "not found" text instead.
  for (const char* name : {"deep_link.get_current", "deep_link.register", "dialog.ask", "dialog.confirm", "app.exit",
                           "window.set_size", "window.set_position", "window.show", "window.hide", "window.close"}) {
    const json e = route({{"cmd", name}, {"args", json::object()}});
    EXPECT_EQ(e["error"], "不允许调用命令 " + std::string(name) + "：页面没有这个命令的权限");
  }
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(RouterTest, GrantedFacilityCommandsGoToTheShellWithTheirArguments) {
  EXPECT_EQ(route({{"cmd", "event.listen"}, {"args", {{"event", "mirevol://import"}}}})["value"], nullptr);
  // The choice has to be in place before route() is called, since route() returns the finished
  // answer.
  dialogs.choice = std::vector<std::string>{"/home/u/t.doc"};
  EXPECT_EQ(route({{"cmd", "dialog.save"}, {"args", {{"options", {{"title", "t"}}}}}})["value"], "/home/u/t.doc");
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save main title=t default= filters="}));
}

TEST_F(RouterTest, UnknownNamesAreNotFound) {
  EXPECT_EQ(route({{"cmd", "window.fly"}})["error"], "找不到命令 window.fly");
  // Has no facility prefix, so it takes the road to the dispatcher; a name declined there gets the
  // same text as an unknown facility command.
  EXPECT_EQ(route({{"cmd", "State_read"}})["error"], "找不到命令 State_read");
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(RouterTest, ApplicationCommandsAlwaysReachTheDispatcher) {
  // The write has to come first: the read after it expects this text back, which shows that the
  // arguments arrived intact.
  EXPECT_EQ(route({{"cmd", "state_write"}, {"args", {{"contents", "hello"}}}})["value"], nullptr);
  EXPECT_EQ(route({{"cmd", "state_read"}, {"args", json::object()}})["value"], "hello");
  EXPECT_EQ(route({{"cmd", "core_version"}})["value"], "1.0.0");
}

TEST_F(RouterTest, BytesPayloadReachesTheDispatcherAsBytes) {
  const json e = route({{"cmd", "blob_read"}, {"bytes", {1, 2}}});
  // The error speaks of bytes and not of a missing key, so the payload was not turned into a JSON
  // array on the way.
  EXPECT_EQ(e["error"], "命令 blob_read 的参数 name 无效：应为 JSON 对象中的值，但调用传来的是字节数据");
}

TEST_F(RouterTest, CallsFromAnotherPageAreRefusedBeforeAnyHandler) {
  const json e = route({{"cmd", "state_write"}, {"args", {{"contents", "evil"}}}}, /*from_app_page=*/false);
  EXPECT_EQ(e["error"], kForeignPageText);
  // The absent state file shows that the refused write did not run.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state"));
  // dialog.open is granted to the application's own page, so the refusal can come from the page
  // check alone.
  EXPECT_EQ(route({{"cmd", "dialog.open"}}, false)["error"], kForeignPageText);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(PageCallMessages, MalformedMessagesAreRefusedInChinese) {
  // The values 256 and -1 lie just outside a byte's range on either side. A command name that is
  // not text gets the same error as a missing one, and text in bytes is refused, not decoded.
  const struct {
    json message;
    const char* error;
  } cases[] = {
      {json::array(), "桥接消息无效：不是对象"},
      {{{"args", json::object()}}, "桥接消息无效：缺少命令名"},
      {{{"cmd", 5}}, "桥接消息无效：缺少命令名"},
      {{{"cmd", "x"}, {"bytes", {1, 256}}}, "桥接消息无效：bytes 含有 0 到 255 以外的值"},
      {{{"cmd", "x"}, {"bytes", {1, -1}}}, "桥接消息无效：bytes 含有 0 到 255 以外的值"},
      {{{"cmd", "x"}, {"bytes", "AA=="}}, "桥接消息无效：bytes 不是数组"},
  };
  for (const auto& c : cases) {
    const auto call = read_page_call(c.message);
    ASSERT_FALSE(call.ok()) << c.message.dump();
    EXPECT_EQ(call.error(), c.error) << c.message.dump();
  }
}

TEST(Permissions, ApplicationCommandNamesAreNeverFacilityNames) {
  // Covers refused names along with granted ones, since a refused command must still be recognised
  // as a facility's to get the permission text.
  for (const auto& f : facility_commands()) EXPECT_TRUE(is_facility_command(f.name)) << f.name;
  EXPECT_FALSE(is_facility_command("state_read"));
}

}  // namespace
}  // namespace mirevol
