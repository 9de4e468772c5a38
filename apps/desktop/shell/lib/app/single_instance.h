// One running instance per data folder without D-Bus: the first launch holds a lock file in the
// application data folder and listens on a Unix socket beside it; a later launch finds the lock
// taken, sends its arguments and working folder over the socket and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "util/result.h"

namespace mirevol {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  enum class Role { Primary, Secondary };

  // Creates `dir` (mode 0700) when missing. Primary: the lock is held for the life of this
  // object and listen_fd() accepts later launches.
  static Result<InstanceLock> acquire(const std::filesystem::path& dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  Role role() const { return role_; }
  int listen_fd() const { return listen_fd_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  InstanceLock(Role role, int lock_fd, int listen_fd, std::filesystem::path socket_path)
      : role_(role), lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

  Role role_;
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
};

// Second launch: hands its arguments to the running instance. Retries for a short while, since
// the running instance may hold the lock and not listen yet.
Status forward_to_primary(const std::filesystem::path& dir, const SecondLaunch& launch);

inline constexpr auto kSecondLaunchReadBound = std::chrono::milliseconds(1000);
inline constexpr size_t kMaxSecondLaunchReaders = 16;

// Primary: takes one waiting connection from listen_fd and reads its message. Nothing when the
// peer is another user, sends no valid message, or does not finish within `bound`.
std::optional<SecondLaunch> accept_second_launch(int listen_fd,
                                                 std::chrono::milliseconds bound = kSecondLaunchReadBound);

// Primary, on the event loop: accept_waiting takes every connection waiting on the listening
// socket without blocking and reads each on a thread of its own, within `bound`, so that clients
// that connect and send nothing never hold the window. At most kMaxSecondLaunchReaders read at a
// time; a connection beyond that is closed at once. `deliver` runs on the reading thread.
class SecondLaunchReader {
 public:
  using Deliver = std::function<void(SecondLaunch)>;
  explicit SecondLaunchReader(Deliver deliver, std::chrono::milliseconds bound = kSecondLaunchReadBound)
      : deliver_(std::move(deliver)), bound_(bound) {}
  SecondLaunchReader(const SecondLaunchReader&) = delete;
  SecondLaunchReader& operator=(const SecondLaunchReader&) = delete;
  ~SecondLaunchReader();  // waits for the readers, each within its bound

  void accept_waiting(int listen_fd);

 private:
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished();

  Deliver deliver_;
  std::chrono::milliseconds bound_;
  std::vector<Reader> readers_;
};

}  // namespace mirevol
