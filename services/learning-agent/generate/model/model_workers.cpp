#include "generate/model/model_workers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "net/http.h"

namespace la {
namespace {

using Clock = std::chrono::steady_clock;

// How long to wait for the network when no paused job is due sooner: a wake-up costs little,
// and a paused job is never late by more than its own due time.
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
    for (; open < open_limit && next < tasks.size(); ++next, ++open) {
      calls[next] = std::make_unique<ChatJsonPrompt>(prompt.settings, prompt.system, tasks[next].user,
                                                     tasks[next].max_tokens, prompt.temperature);
      advance(next);
    }
    const Clock::time_point now = Clock::now();
    std::chrono::milliseconds wait = kIdleWait;
    std::erase_if(paused, [&](const auto& p) {
      if (p.first > now) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(p.first - now));
        return false;
      }
      ChatJsonPrompt& call = *calls[p.second];
      const HttpRequest& request = call.request();
      fan_out.start(p.second, call.user_agent(), call.url(), request);
      return true;
    });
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
