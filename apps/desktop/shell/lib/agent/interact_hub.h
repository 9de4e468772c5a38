// The registry of live interactive agent sessions, kept by the shell for the application's
// lifetime and handed to the commands that ask for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mirevol {

// One live interactive agent session. Its members (output folder, child process, the child's
// standard input) arrive with the interactive-session commands.
struct InteractSession;

// The registry of interactive sessions: a shared handle, so every copy sees one table.
class InteractHub {
 public:
  using Table = std::unordered_map<std::string, std::shared_ptr<InteractSession>>;
  InteractHub() : shared_(std::make_shared<Shared>()) {}

  // Runs `fn` with the table locked.
  template <class Fn>
  auto with_table(Fn&& fn) const {
    std::lock_guard lock(shared_->mutex);
    return fn(shared_->table);
  }

  // Adds a session unless the registry was closed (the application is ending): a start that
  // finishes off the event loop after that must stop its child itself.
  bool add(const std::string& id, std::shared_ptr<InteractSession> session) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    shared_->table[id] = std::move(session);
    return true;
  }
  // Runs `fn` with the table locked and refuses every later add.
  template <class Fn>
  void close(Fn&& fn) const {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    fn(shared_->table);
  }

  // Output readers still running. Each relays one session's lines and its final line, so when
  // none runs, no line of an ended session can still arrive.
  size_t running_readers() const { return shared_->readers; }
  void reader_started() const { ++shared_->readers; }
  void reader_ended() const { --shared_->readers; }

 private:
  struct Shared {
    std::mutex mutex;
    Table table;
    bool closed = false;
    std::atomic<size_t> readers{0};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace mirevol
