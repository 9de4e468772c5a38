/*
 * Decides by a file lock which process is the primary, and carries a later launch's arguments to
 * it as one JSON message over a Unix socket. The lock alone settles the role; the socket is
 * created only once it is held. The end of a message is marked by the sender closing its
 * connection, so the reading side accepts nothing that stops earlier. On the primary, accept_peer
 * filters connections by user and read_second_launch reads them, either directly or on threads
 * owned by SecondLaunchReader.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace mirevol {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr auto kForwardPatience = std::chrono::seconds(5);

std::string system_text() { return std::strerror(errno); }

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The terminating zero must fit too, so a path exactly as long as sun_path is already refused.
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  ::chmod(dir.c_str(), 0700);
  const fs::path lock_path = dir / "instance.lock";
  const fs::path sock_path = dir / "instance.sock";
  // Checked before the lock is taken, so an unusable path fails with nothing to undo.
  auto addr = socket_address(sock_path);
  if (!addr) return fail(addr.error());

  // The lock belongs to the open file description, so close-on-exec matters: a program started
  // from here would otherwise inherit it and could keep it held after this process ends.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(system_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(lock_fd);
    // Both descriptors are -1, so destroying a Secondary leaves the primary's socket file in
    // place.
    if (err == EWOULDBLOCK) return InstanceLock(Role::Secondary, -1, -1, sock_path);
    errno = err;
    return fail(system_text());
  }
  // The lock is ours, so a socket file left by an instance that died is stale.
  ::unlink(sock_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 16) != 0) {
    // The text is taken before the closes can change errno; closing lock_fd then gives up the
    // lock.
    const std::string err = system_text();
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return fail(err);
  }
  return InstanceLock(Role::Primary, lock_fd, fd, sock_path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : role_(other.role_), lock_fd_(other.lock_fd_), listen_fd_(other.listen_fd_), socket_path_(other.socket_path_) {
  // Marks the source as empty, otherwise its destructor would close the descriptors and remove the
  // socket file of the new owner.
  other.lock_fd_ = -1;
  other.listen_fd_ = -1;
}

InstanceLock::~InstanceLock() {
  // The socket file goes while the lock is still held. In the other order a new primary could lock
  // and bind in between, and its fresh socket file would be deleted.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status forward_to_primary(const fs::path& dir, const SecondLaunch& launch) {
  auto addr = socket_address(dir / "instance.sock");
  if (!addr) return fail(addr.error());
  const std::string message = dump_json({{"args", launch.args}, {"cwd", launch.cwd}});
  const auto deadline = std::chrono::steady_clock::now() + kForwardPatience;
  std::string last_error;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_text());
    // Only a failed connect is retried, every 50 ms until the deadline; once connected, a broken
    // send ends the call, so a message is never started twice.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      size_t off = 0;
      while (off < message.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end this process.
        const ssize_t n = ::send(fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += size_t(n);
      }
      ::close(fd);
      if (off == message.size()) return done();
      return fail("the running instance stopped reading");
    }
    last_error = system_text();
    ::close(fd);
    // Tested after an attempt, so at least one connect is made.
    if (std::chrono::steady_clock::now() >= deadline) return fail("the running instance does not answer: " + last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// The next waiting connection of the same user; -1 when none is waiting.
int accept_peer(int listen_fd) {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    // Only the same user may hand this instance links.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid()) return fd;
    ::close(fd);
  }
}

// Reads the peer's message to its end within `bound`, and closes the connection.
std::optional<SecondLaunch> read_second_launch(int fd, std::chrono::milliseconds bound) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  char buf[4096];
  bool eof = false;
  // Reading may pass the limit by up to one buffer, which the size check after the loop rejects; a
  // message of exactly 1 MiB still gets the extra read that finds its end.
  while (!eof && data.size() <= kMaxMessageBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without limit. The bound covers
    // the whole message, so sending byte by byte does not extend it.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      eof = (n == 0);
      break;
    }
    data.append(buf, size_t(n));
  }
  ::close(fd);
  // Without the end of the stream the data may be cut short, so it is dropped unparsed.
  if (!eof || data.size() > kMaxMessageBytes) return std::nullopt;
  try {
    const json msg = parse_json_bounded(data);
    SecondLaunch launch;
    launch.args = msg.at("args").get<std::vector<std::string>>();
    launch.cwd = msg.at("cwd").get<std::string>();
    return launch;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<SecondLaunch> accept_second_launch(int listen_fd, std::chrono::milliseconds bound) {
  const int fd = accept_peer(listen_fd);
  if (fd < 0) return std::nullopt;
  return read_second_launch(fd, bound);
}

SecondLaunchReader::~SecondLaunchReader() {
  // A deliver call that does not return holds up this destructor, since the bound limits only the
  // reading.
  for (auto& r : readers_) r.thread.join();
}

void SecondLaunchReader::join_finished() {
  std::erase_if(readers_, [](Reader& r) {
    // Threads still reading are skipped, so the event loop does not wait for them.
    if (!r.finished->load()) return false;
    r.thread.join();
    return true;
  });
}

void SecondLaunchReader::accept_waiting(int listen_fd) {
  for (int fd; (fd = accept_peer(listen_fd)) >= 0;) {
    // Done before the count, so that finished readers free their places.
    join_finished();
    if (readers_.size() >= kMaxSecondLaunchReaders) {
      ::close(fd);
      continue;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Captures copies and no `this`: the thread touches no member, and readers_ may move its
    // entries while it runs.
    std::thread reader([fd, finished, deliver = deliver_, bound = bound_] {
      if (auto launch = read_second_launch(fd, bound)) deliver(std::move(*launch));
      // Set last, after deliver has returned, so that joining a finished reader hardly waits.
      finished->store(true);
    });
    readers_.push_back({std::move(reader), std::move(finished)});
  }
}

}  // namespace mirevol
