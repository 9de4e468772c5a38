// Model calls fanned out side by side on the calling thread: at most `concurrency` jobs are
// open at once, each from its first request to its outcome (its retry pauses included), and a
// job starts when one ends. The outcomes are handled in arrival order and come back in job order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/deepseek.h"

namespace la {

struct ModelTask {
  JsonValue user;
  std::uint64_t max_tokens = 0;
};

// What every job of one fan-out shares: each job is chat_json_prompt(settings, system,
// task.user, task.max_tokens, temperature).
struct ModelPrompt {
  const ModelSettings& settings;
  std::string_view system;
  double temperature;
};

// Called as each outcome arrives: the job index and how many arrived.
using ArrivalFn = std::function<void(std::size_t index, std::size_t finished)>;

// One slot per job (empty only when a job's outcome never arrived).
std::vector<std::optional<ChatJsonOutcome>> run_model_tasks(const std::vector<ModelTask>& tasks,
                                                            std::uint64_t concurrency, const ModelPrompt& prompt,
                                                            const ArrivalFn& on_arrival);

}  // namespace la
