#include "generate/model/model_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace la {
namespace {

struct Arrival {
  std::size_t index;
  ChatJsonOutcome outcome;
};

// Many senders, one receiver; receive() says "no more" once every sender has hung up and
// nothing is left in the queue.
class Channel {
 public:
  explicit Channel(std::size_t senders) : senders_(senders) {}

  void send(Arrival a) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(a));
    }
    ready_.notify_one();
  }
  void hang_up() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.notify_one();
  }
  std::optional<Arrival> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    Arrival a = std::move(queue_.front());
    queue_.pop_front();
    return a;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Arrival> queue_;
  std::size_t senders_;
};

}  // namespace

std::vector<std::optional<ChatJsonOutcome>> run_model_tasks(const std::vector<ModelTask>& tasks,
                                                            std::uint64_t concurrency, const ModelCall& call,
                                                            const ArrivalFn& on_arrival) {
  std::vector<std::optional<ChatJsonOutcome>> slots(tasks.size());
  if (tasks.empty()) return slots;
  const std::size_t workers =
      static_cast<std::size_t>(std::min<std::uint64_t>(tasks.size(), std::max<std::uint64_t>(concurrency, 1)));
  std::atomic<std::size_t> next{0};  // hands out each job index once; orders nothing else
  Channel channel(workers);
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (;;) {
          const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= tasks.size()) break;
          channel.send(Arrival{i, call(tasks[i])});
        }
        channel.hang_up();
      });
    std::size_t finished = 0;
    while (auto a = channel.receive()) {
      ++finished;
      if (on_arrival) on_arrival(a->index, finished);
      slots[a->index] = std::move(a->outcome);
    }
  }  // the workers have all hung up; the jthreads join here
  return slots;
}

}  // namespace la
