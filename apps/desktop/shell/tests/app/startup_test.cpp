// Start-up pieces without GTK: the command line, the configuration thread, the single instance.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/single_instance.h"
#include "fake_shell.h"

namespace mirevol {
namespace {

using shelltest::TempDir;

TEST(LaunchOptions, LinksAndTheAutomationSwitch) {
  // Links keep their order and their spelling. "mirevolx:" shares the first letters but is another
  // scheme, and "other" is dropped.
  const auto o = read_launch_options({"--automation", "mirevol://import?path=/a", "other", "MIREVOL://x", "mirevolx:"});
  EXPECT_TRUE(o.automation);
  EXPECT_EQ(o.links, (std::vector<std::string>{"mirevol://import?path=/a", "MIREVOL://x"}));
  EXPECT_FALSE(read_launch_options({"mirevol://import"}).automation);
}

TEST(ConfigThread, RunsTheBuildOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  // The build writes to local variables of this function from another thread. That works because
  // the call returns only once the build has finished.
  auto ctx = build_on_config_thread([&] {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one really in force. The
    // call may allocate, hence the destroy afterwards.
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
  // An exception that left the thread's own function would end the process, so it has to be caught
  // there and carried back as an error.
  auto ctx = build_on_config_thread([]() -> AppContext { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error(), "the generated application context failed during its creation: broken table");
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  // The test does not create "run" itself; acquire has to cope with a folder that is not there
  // yet.
  auto first = InstanceLock::acquire(dir.path() / "run");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  // Both calls run in one process, so the lock must hold there too. POSIX record locks belong to
  // the process and would let the second call through.
  auto second = InstanceLock::acquire(dir.path() / "run");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->role(), InstanceLock::Role::Secondary);

  const SecondLaunch sent{{"mirevol://import?path=/x", "--flag", "链接"}, "/home/u"};
  // Nobody accepts until this returns. The kernel queues the connection and its bytes, so sending
  // must not wait for an answer from the first instance.
  ASSERT_TRUE(forward_to_primary(dir.path() / "run", sent).ok());
  auto got = accept_second_launch(first->listen_fd());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(got->cwd, sent.cwd);
  // With no connection waiting, accepting returns at once and does not block.
  EXPECT_EQ(accept_second_launch(first->listen_fd()), std::nullopt) << "nothing else is waiting";
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheFirstInstanceEnds) {
  TempDir dir;
  {
    auto first = InstanceLock::acquire(dir.path());
    ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  }
  auto again = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->role(), InstanceLock::Role::Primary) << "a stale socket file does not block a new start";
}

// Returns a connected descriptor that the caller must close, or -1. A path too long for the
// address is cut by snprintf, not written past the end.
int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Ten local clients that connect and send nothing, then a real second launch: its message is
// handed over while the ten still hold their connections, and accepting never waits for them.
// The read bound is set far beyond the test's patience, so only reading off the accepting
// thread can pass.
TEST(SingleInstance, SilentClientsDoNotHoldBackASecondLaunch) {
  TempDir dir;
  auto first = InstanceLock::acquire(dir.path());
  ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> got;
  // The callback runs on a reader's thread while the test's own thread looks at the list, hence
  // the mutex.
  SecondLaunchReader reader(
      [&](SecondLaunch launch) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(launch));
        arrived.notify_all();
      },
      std::chrono::minutes(2));
  std::vector<int> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(connect_to(first->socket_path()));
    ASSERT_GE(silent.back(), 0);
    // Each client is accepted straight away, so the queue of waiting connections stays short.
    reader.accept_waiting(first->listen_fd());
  }
  // Sent from a thread of its own so that the loop below can accept the connection meanwhile.
  std::thread second([&] { EXPECT_TRUE(forward_to_primary(dir.path(), {{"mirevol://import?path=/l"}, "/w"}).ok()); });
  {
    std::unique_lock lock(mutex);
    while (got.empty()) {
      // The callback needs this mutex to deliver the message, so it is not held while polling and
      // accepting. It is taken again before the list is checked.
      lock.unlock();
      pollfd p{first->listen_fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) reader.accept_waiting(first->listen_fd());
      lock.lock();
      arrived.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  second.join();
  EXPECT_EQ(got[0].args, std::vector<std::string>{"mirevol://import?path=/l"});
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    // Zero means neither data nor a hang-up; a connection closed by the other side would be
    // reported as readable.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a silent client is still connected, unanswered";
    ::close(fd);  // ends its reader
  }
}

// Past the bound of readers at a time, a further connection is closed at once.
TEST(SingleInstance, ReadersAtATimeAreBounded) {
  TempDir dir;
  auto first = InstanceLock::acquire(dir.path());
  SecondLaunchReader reader([](SecondLaunch) {}, std::chrono::minutes(2));
  std::vector<int> clients;
  // The bound is inclusive, so there is one client more than the readers allowed, and the last one
  // is the surplus.
  for (size_t i = 0; i <= kMaxSecondLaunchReaders; ++i) {
    clients.push_back(connect_to(first->socket_path()));
    reader.accept_waiting(first->listen_fd());
  }
  pollfd last{clients.back(), POLLIN, 0};
  // Ten seconds is far below the two-minute read bound, so a close seen here comes from the limit
  // on readers and not from a read timing out.
  ASSERT_EQ(::poll(&last, 1, 10000), 1);
  char c;
  // Reading zero bytes is the end of the stream, which tells a close apart from data.
  EXPECT_EQ(::read(clients.back(), &c, 1), 0) << "the one too many was closed";
  pollfd earlier{clients.front(), POLLIN, 0};
  EXPECT_EQ(::poll(&earlier, 1, 0), 0) << "the others are still being read";
  for (int fd : clients) ::close(fd);
}

TEST(SingleInstance, ForwardingWithoutARunningInstanceGivesUp) {
  TempDir dir;
  // A steady clock is not moved by changes to the system time. Forwarding may take a while to give
  // up, but must end in an error within ten seconds.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(forward_to_primary(dir.path(), {{}, "/"}).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace mirevol
