// Model calls fanned out to worker threads: each worker takes the next job from one atomic
// counter, makes its call on its own client and sends the outcome down one channel; the
// calling thread receives them in arrival order and gets them back in job order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/json.h"
#include "net/deepseek.h"

namespace la {

struct ModelTask {
  JsonValue user;
  std::uint64_t max_tokens = 0;
};

using ModelCall = std::function<ChatJsonOutcome(const ModelTask&)>;
// Called on the calling thread as each outcome arrives: the job index and how many arrived.
using ArrivalFn = std::function<void(std::size_t index, std::size_t finished)>;

// min(jobs, max(concurrency, 1)) workers; returns after all of them have ended, one slot per
// job (empty only when a job's outcome never arrived).
std::vector<std::optional<ChatJsonOutcome>> run_model_tasks(const std::vector<ModelTask>& tasks,
                                                            std::uint64_t concurrency, const ModelCall& call,
                                                            const ArrivalFn& on_arrival);

}  // namespace la
