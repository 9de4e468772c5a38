#include "generate/model/model_workers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "net/http.h"

namespace la {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait for the network in one go when no paused job is due sooner.
constexpr std::chrono::milliseconds kIdleWait{1000};

}  // namespace

std::vector<std::optional<ChatJsonOutcome>> run_model_tasks(const std::vector<ModelTask>& tasks,
                                                            std::uint64_t concurrency, const ModelPrompt& prompt,
                                                            const ArrivalFn& on_arrival) {
  std::vector<std::optional<ChatJsonOutcome>> slots(tasks.size());
  if (tasks.empty()) return slots;
  const std::size_t open_limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(tasks.size(), std::max<std::uint64_t>(concurrency, 1)));
  // A call stays where it is while its request is on the wire.
  std::vector<std::unique_ptr<ChatJsonPrompt>> calls(tasks.size());
  std::vector<std::pair<Clock::time_point, std::size_t>> paused;  // due time, job
  HttpFanOut fan_out;
  std::size_t next = 0, open = 0, finished = 0;

  // The job's next request is sent once its pause is over; a finished job hands in its outcome.
  auto advance = [&](std::size_t i) {
    ChatJsonPrompt& call = *calls[i];
    if (!call.finished()) {
      paused.emplace_back(Clock::now() + call.pause(), i);
      return;
    }
    slots[i] = call.take();
    calls[i].reset();
    --open;
    ++finished;
    if (on_arrival) on_arrival(i, finished);
  };

  while (finished < tasks.size()) {
    while (open < open_limit && next < tasks.size()) {
      const std::size_t i = next++;
      calls[i] = std::make_unique<ChatJsonPrompt>(prompt.settings, prompt.system, tasks[i].user, tasks[i].max_tokens,
                                                  prompt.temperature);
      ++open;
      advance(i);
    }
    // Send what is due; the wait below ends no later than the next pause does.
    const Clock::time_point now = Clock::now();
    std::chrono::milliseconds wait = kIdleWait;
    std::vector<std::pair<Clock::time_point, std::size_t>> still_paused;
    for (const auto& [due, i] : paused) {
      if (due > now) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        still_paused.emplace_back(due, i);
        continue;
      }
      ChatJsonPrompt& call = *calls[i];
      const HttpRequest& request = call.request();
      fan_out.start(i, call.user_agent(), call.url(), request);
    }
    paused.swap(still_paused);
    if (fan_out.size() == 0) {
      if (!paused.empty()) std::this_thread::sleep_for(wait);
      continue;
    }
    for (HttpFanOut::Ended& ended : fan_out.wait(wait)) {
      calls[ended.id]->judge(std::move(ended.result));
      advance(ended.id);
    }
  }
  return slots;
}

}  // namespace la
