#include "generate/model/model_workers.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <thread>

#include "support/fake_deepseek.h"

namespace la {
namespace {

using test::FakeDeepseek;
using test::request_body;

// Job i asks with the number i as its user object, which an echoing fake answers back.
std::vector<ModelTask> tasks(std::size_t n) {
  std::vector<ModelTask> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].user = JsonValue(static_cast<double>(i));
    out[i].max_tokens = 100 + i;
  }
  return out;
}

ModelSettings settings_for(const FakeDeepseek& fake, std::string key = "sk-fake-workers") {
  ModelSettings s;
  s.api_key = std::move(key);
  s.base_url = fake.base_url();
  s.user_agent = "MirevolAgent/test";
  s.timeout_ms = 20000;
  s.retries = 3;
  return s;
}

// Threads of this process right now.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The content of a logged request's last message.
std::string last_content(const JsonValue& request) {
  const JsonValue body = request_body(request);
  const JsonValue* messages = json_get(body, "messages");
  if (!messages || !messages->is_array() || messages->as_array().empty()) return "";
  return json_text(messages->as_array().back(), "content");
}

// The job a logged request was made for: the number it carried as its user object.
std::size_t job_of(const JsonValue& request) { return static_cast<std::size_t>(std::stoul(last_content(request))); }

std::uint64_t sent_max_tokens(const JsonValue& request) {
  const JsonValue body = request_body(request);
  const JsonValue* n = json_get(body, "max_tokens");
  return n && n->is_number() ? static_cast<std::uint64_t>(n->as_number()) : 0;
}

TEST(ModelWorkers, SlotsInJobOrderBoundedInFlightOnTheCallingThread) {
  struct Case {
    std::size_t jobs;
    std::uint64_t concurrency;
    std::size_t most_in_flight;
  };
  for (const Case& c : {Case{7, 3, 3}, Case{5, 0, 1}, Case{2, 10, 2}, Case{4, 1, 1}}) {
    const std::string label = std::to_string(c.jobs) + " jobs, concurrency " + std::to_string(c.concurrency);
    // The first answers are held longest, so arrival order differs from job order; none comes
    // before the limit is reached, so calls made one after another would show in max_in_flight.
    std::string responses;
    for (std::size_t i = 0; i < c.jobs; ++i)
      responses += (i ? "," : "") + std::string(R"({"echo": true, "wait_in_flight": )") +
                   std::to_string(c.most_in_flight) + R"(, "delay_ms": )" + std::to_string(40 - 5 * (i % 8)) + "}";
    FakeDeepseek fake(R"({"rules": [{"responses": [)" + responses + "]}]}");
    const ModelSettings settings = settings_for(fake);
    const std::size_t threads_before = thread_count();
    std::vector<std::size_t> arrivals, finished;
    std::size_t most_threads = 0;
    auto slots = run_model_tasks(tasks(c.jobs), c.concurrency, ModelPrompt{settings, "sys", 0.2},
                                 [&, caller = std::this_thread::get_id()](std::size_t index, std::size_t done) {
                                   EXPECT_EQ(std::this_thread::get_id(), caller) << label;
                                   most_threads = std::max(most_threads, thread_count());
                                   arrivals.push_back(index);
                                   finished.push_back(done);
                                 });
    ASSERT_EQ(slots.size(), c.jobs) << label;
    for (std::size_t i = 0; i < c.jobs; ++i) {
      ASSERT_TRUE(slots[i] && slots[i]->result) << label << ", job " << i;
      EXPECT_EQ(slots[i]->result->as_number(), static_cast<double>(i)) << label;
      EXPECT_EQ(slots[i]->usage.calls, 1u) << label;
    }
    EXPECT_EQ(std::set<std::size_t>(arrivals.begin(), arrivals.end()).size(), c.jobs) << label;
    for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i + 1) << label;
    EXPECT_EQ(fake.max_in_flight(), c.most_in_flight) << label;
    // Calls in flight side by side take no thread each.
    EXPECT_EQ(most_threads, threads_before) << label;
    for (const JsonValue& request : fake.requests())
      EXPECT_EQ(sent_max_tokens(request), 100 + job_of(request)) << label;
  }
}

TEST(ModelWorkers, AJobKeepsItsPlaceThroughRetriesAndRepair) {
  // One job at a time: job 0 gets a 503, then an answer that is no JSON, then the repaired one;
  // job 1 starts only after all of that, and the retry waited its pause.
  FakeDeepseek fake(R"({"rules": [{"responses": [
    {"status": 503, "body": ""},
    {"content": "not json at all"},
    {"content": "{\"fixed\": 0}"},
    {"echo": true}
  ]}]})");
  const ModelSettings settings = settings_for(fake);
  const auto started = std::chrono::steady_clock::now();
  auto slots = run_model_tasks(tasks(2), 1, ModelPrompt{settings, "sys", 0.2}, nullptr);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(slots.size(), 2u);
  ASSERT_TRUE(slots[0] && slots[0]->result) << slots[0]->result.error().message;
  EXPECT_EQ(json_to_string(*slots[0]->result), R"({"fixed":0})");
  EXPECT_EQ(slots[0]->usage.calls, 3u);
  EXPECT_EQ(slots[0]->usage.retries, 1u);
  ASSERT_TRUE(slots[1] && slots[1]->result);
  EXPECT_EQ(slots[1]->result->as_number(), 1.0);
  EXPECT_GE(took, retry_backoff(1));

  const std::vector<JsonValue> requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(job_of(requests[0]), 0u);
  EXPECT_EQ(job_of(requests[1]), 0u);
  EXPECT_NE(last_content(requests[2]).find("not json at all"), std::string::npos)
      << "the third request is the repair of job 0";
  EXPECT_EQ(job_of(requests[3]), 1u);
}

TEST(ModelWorkers, EveryJobFailsWithoutAKeyAndNothingIsSent) {
  FakeDeepseek fake(R"({"rules": [{"responses": [{"echo": true}]}]})");
  const ModelSettings settings = settings_for(fake, " ");
  std::size_t arrived = 0;
  auto slots = run_model_tasks(tasks(3), 2, ModelPrompt{settings, "sys", 0.2},
                               [&](std::size_t, std::size_t) { ++arrived; });
  ASSERT_EQ(slots.size(), 3u);
  for (const auto& slot : slots) {
    ASSERT_TRUE(slot && !slot->result);
    EXPECT_EQ(slot->result.error().code, error_code_text(ErrorCode::ApiKeyMissing));
    EXPECT_EQ(slot->usage.calls, 0u);
  }
  EXPECT_EQ(arrived, 3u);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ModelWorkers, NoJobsNoCalls) {
  FakeDeepseek fake(R"({"rules": []})");
  const ModelSettings settings = settings_for(fake);
  auto slots = run_model_tasks({}, 4, ModelPrompt{settings, "sys", 0.2}, nullptr);
  EXPECT_TRUE(slots.empty());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace la
