// An open file descriptor that is closed when its owner goes: the shell's one such owner.
#pragma once

#include <unistd.h>

#include <utility>

namespace mirevol {

class UniqueFd {
 public:
  // Takes `fd`; a negative one (a failed open) owns nothing.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over: this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace mirevol
