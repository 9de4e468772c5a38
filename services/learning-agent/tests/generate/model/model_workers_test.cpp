#include "generate/model/model_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace la {
namespace {

std::vector<ModelTask> tasks(std::size_t n) {
  std::vector<ModelTask> out;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].user = JsonValue(static_cast<double>(i));
    out[i].max_tokens = i;
  }
  return out;
}

TEST(ModelWorkers, SlotsInJobOrderAndBoundedInFlight) {
  struct Case {
    std::size_t jobs;
    std::uint64_t concurrency;
    std::size_t most_in_flight;
  };
  for (const Case& c : {Case{7, 3, 3}, Case{5, 0, 1}, Case{2, 10, 2}, Case{9, 1, 1}}) {
    std::atomic<std::size_t> in_flight{0}, high{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    const ModelCall call = [&](const ModelTask& t) {
      const std::size_t now = ++in_flight;
      for (std::size_t h = high.load(); now > h && !high.compare_exchange_weak(h, now);) {
      }
      {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      }
      // Later jobs finish first, so arrival order differs from job order.
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * (10 - t.max_tokens % 10)));
      --in_flight;
      ChatJsonOutcome out{JsonValue(t.user.as_number() * 10), LlmUsage{}};
      out.usage.calls = t.max_tokens;
      if (t.max_tokens == 1) out.result = fail(error_coded(ErrorCode::ModelOutputInvalid, "x"));
      return out;
    };
    std::vector<std::size_t> arrivals;
    std::vector<std::size_t> finished;
    auto slots = run_model_tasks(tasks(c.jobs), c.concurrency, call, [&](std::size_t index, std::size_t done) {
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "arrivals are handled on the calling thread";
      arrivals.push_back(index);
      finished.push_back(done);
    });
    ASSERT_EQ(slots.size(), c.jobs);
    for (std::size_t i = 0; i < c.jobs; ++i) {
      ASSERT_TRUE(slots[i]) << i;
      EXPECT_EQ(slots[i]->usage.calls, i);
      if (i == 1) EXPECT_FALSE(slots[i]->result);
      else EXPECT_EQ(slots[i]->result->as_number(), static_cast<double>(i * 10));
    }
    EXPECT_EQ(std::set<std::size_t>(arrivals.begin(), arrivals.end()).size(), c.jobs);
    for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i + 1);
    EXPECT_LE(high.load(), c.most_in_flight);
    EXPECT_LE(threads.size(), c.most_in_flight);
  }
}

TEST(ModelWorkers, NoJobsNoCalls) {
  bool called = false;
  auto slots = run_model_tasks({}, 4, [&](const ModelTask&) {
    called = true;
    return ChatJsonOutcome{JsonValue(), LlmUsage{}};
  }, nullptr);
  EXPECT_TRUE(slots.empty());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace la
