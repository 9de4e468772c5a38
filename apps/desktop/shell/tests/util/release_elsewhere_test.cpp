// A large value let go of elsewhere is freed on another thread than the caller's, and freed.
#include "util/release_elsewhere.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace mirevol {
namespace {

TEST(ReleaseElsewhere, TheLastReferenceIsFreedOnAnotherThread) {
  std::promise<std::thread::id> freed_on;
  auto freed = freed_on.get_future();
  std::shared_ptr<std::string> text(new std::string(size_t(64) << 20, 'x'), [&freed_on](std::string* p) {
    delete p;
    freed_on.set_value(std::this_thread::get_id());
  });
  release_elsewhere(std::move(text));
  ASSERT_EQ(freed.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "never freed";
  EXPECT_NE(freed.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace mirevol
