// One running instance per user without D-Bus: the first launch holds a lock file and listens on
// a Unix socket beside it; a later launch finds the lock taken, sends its arguments and working
// folder over the socket and ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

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

// Primary: takes one waiting connection from listen_fd and reads its message. Nothing when the
// peer is another user, sends no valid message, or does not finish within a second.
std::optional<SecondLaunch> accept_second_launch(int listen_fd);

}  // namespace mirevol
