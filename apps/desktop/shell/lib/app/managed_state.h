// The managed shared objects that the shell keeps for the application's lifetime and hands
// to the command handlers that ask for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

  // Output readers still running. Each relays one session's lines and its final line, so when
  // none runs, no line of an ended session can still arrive.
  size_t running_readers() const { return shared_->readers; }
  void reader_started() const { ++shared_->readers; }
  void reader_ended() const { --shared_->readers; }

 private:
  struct Shared {
    std::mutex mutex;
    Table table;
    std::atomic<size_t> readers{0};
  };
  std::shared_ptr<Shared> shared_;
};

// The path of the latest accepted import link, kept until the page takes it: a link that
// arrives before the page listens (a cold start) is not lost.
class PendingImport {
 public:
  // Replaces an earlier path.
  void store(std::string path);
  // The kept path, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// The paths the native save dialog answered in this run: the only places the backup and export
// writers accept beside the documents folder, so a page cannot make them write anywhere else.
class SavedPaths {
 public:
  void record(std::string path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace mirevol
