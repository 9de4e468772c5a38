// A tiny HTTP/1.1 server on 127.0.0.1 for the fetch tests: one thread, one connection at a time,
// answers from a route table, and records what it was asked and how much of each body it
// managed to send before the client went away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirevol::shelltest {

struct HttpAnswer {
  int status = 200;
  std::string headers;    // extra header lines, each ending in "\r\n"
  std::string body;       // sent once
  uint64_t endless = 0;   // when set: this many bytes of 'x' after `body`, without a length
};

struct SeenRequest {
  std::string path;
  std::string head;  // the request line and headers as received
};

class LoopbackHttp {
 public:
  using Route = std::function<HttpAnswer(const std::string& path)>;

  explicit LoopbackHttp(Route route) : route_(std::move(route)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Bytes of the last endless body that were handed to the kernel before the client closed.
  uint64_t endless_sent() const { return endless_sent_; }
  bool endless_cut_short() const { return endless_cut_; }
  // Connections finished so far.
  int answered() const { return answered_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
      ++answered_;
    }
  }

  static bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  void answer(int conn) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
    }
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({path, head.substr(0, head.find("\r\n\r\n") + 2)});
    }
    const HttpAnswer a = route_(path);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n" + a.headers;
    if (!a.endless) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "\r\n" + a.body;
    if (!send_all(conn, out.data(), out.size()) || !a.endless) return;
    const std::string chunk(1 << 16, 'x');
    uint64_t sent = 0;
    endless_cut_ = false;
    while (sent < a.endless) {
      const size_t n = size_t(std::min<uint64_t>(chunk.size(), a.endless - sent));
      if (!send_all(conn, chunk.data(), n)) {
        endless_cut_ = true;
        break;
      }
      sent += n;
    }
    endless_sent_ = sent;
  }

  Route route_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::atomic<uint64_t> endless_sent_{0};
  std::atomic<bool> endless_cut_{false};
  std::atomic<int> answered_{0};
};

}  // namespace mirevol::shelltest
