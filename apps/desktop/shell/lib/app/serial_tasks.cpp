/*
 * Queues tasks and lets at most one pool job drain them, which keeps their order without a
 * dedicated thread. The job holds a shared pointer to the queue, so the object must be owned by
 * one.
 */
#include "app/serial_tasks.h"

namespace mirevol {

void SerialTasks::post(Shell& shell, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (draining_) return;
    draining_ = true;
  }
  shell.spawn_blocking([self = shared_from_this()] { self->drain(); });
}

void SerialTasks::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the lock that saw the queue empty: a concurrent post either lands before
        // this check or starts a new drain.
        draining_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so a task may itself post.
    task();
  }
}

}  // namespace mirevol
