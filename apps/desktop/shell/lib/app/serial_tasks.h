// Tasks that run one after another, in the order posted, on the shell's pool for blocking
// work: a credential service may block on a prompt, and a later call must not overtake an
// earlier one (a key set twice must end as the second).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/shell.h"

namespace mirevol {

class SerialTasks : public std::enable_shared_from_this<SerialTasks> {
 public:
  void post(Shell& shell, std::function<void()> task);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

}  // namespace mirevol
