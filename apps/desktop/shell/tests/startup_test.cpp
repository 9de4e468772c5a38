// Start-up pieces without GTK: the command line, the configuration thread, the single instance.
#include "startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <thread>

#include "fake_shell.h"
#include "single_instance.h"

namespace mirevol {
namespace {

using testing::TempDir;

TEST(LaunchOptions, LinksAndTheAutomationSwitch) {
  // Of the five arguments two are kept, in their order. The scheme matches in any letter case, but
  // it must be the whole scheme: "mirevolx:" only begins like it and is dropped, as is the plain
  // word.
  const auto o = read_launch_options({"--automation", "mirevol://import?path=/a", "other", "MIREVOL://x", "mirevolx:"});
  EXPECT_TRUE(o.automation);
  EXPECT_EQ(o.links, (std::vector<std::string>{"mirevol://import?path=/a", "MIREVOL://x"}));
  EXPECT_FALSE(read_launch_options({"mirevol://import"}).automation);
}

TEST(ConfigThread, RunsTheBuildOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  // The build writes to locals of this test by reference, which works because the call returns
  // only after the build has ended.
  auto ctx = build_on_config_thread([&] {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread itself, so the size is the real one and not a
    // default. The attribute object has to be destroyed after use.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context();
  });
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(ctx->config.version, "1.0.8");
}

TEST(ConfigThread, AFailedBuildGivesTheOneLineMessage) {
  // The lambda only throws, so its return type must be spelled out; it would otherwise be deduced
  // as void. The exception comes back as a failed result, its text placed after a fixed prefix.
  auto ctx = build_on_config_thread([]() -> AppContext { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error(), "the generated application context failed during its creation: broken table");
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto first = InstanceLock::acquire(dir.path() / "run");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  auto second = InstanceLock::acquire(dir.path() / "run");
  // Losing the race is not an error: acquire succeeds and the role tells the caller to forward its
  // arguments instead of starting.
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->role(), InstanceLock::Role::Secondary);

  const SecondLaunch sent{{"mirevol://import?path=/x", "--flag", "链接"}, "/home/u"};
  // Forwarding returns before anything accepts it, so one thread can do both steps here; the
  // message waits at the first instance's socket.
  ASSERT_TRUE(forward_to_primary(dir.path() / "run", sent).ok());
  auto got = accept_second_launch(first->listen_fd());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(got->cwd, sent.cwd);
  // With nothing waiting, accept returns empty at once instead of blocking.
  EXPECT_EQ(accept_second_launch(first->listen_fd()), std::nullopt) << "nothing else is waiting";
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheFirstInstanceEnds) {
  TempDir dir;
  {
    // The inner block ends the first instance's life. Were it still alive, the next acquire would
    // get the Secondary role.
    auto first = InstanceLock::acquire(dir.path());
    ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  }
  auto again = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->role(), InstanceLock::Role::Primary) << "a stale socket file does not block a new start";
}

TEST(SingleInstance, ForwardingWithoutARunningInstanceGivesUp) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(forward_to_primary(dir.path(), {{}, "/"}).ok());
  // A generous upper limit: forwarding may retry for a while but must not hang a launch.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace mirevol
