// The scripted fake DeepSeek server (fake_deepseek.py) for GoogleTest: started with a script,
// it serves on a loopback port until the object dies; the request log reads back as JSON.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/package_fixture.h"

namespace la::test {

class FakeDeepseek {
 public:
  // `script` is the JSON text of the rules (see fake_deepseek.py); the server listens on
  // `host`, a loopback address ("127.0.0.2", "::1").
  explicit FakeDeepseek(const std::string& script, const std::string& host = "127.0.0.1");
  ~FakeDeepseek();
  FakeDeepseek(const FakeDeepseek&) = delete;
  FakeDeepseek& operator=(const FakeDeepseek&) = delete;

  // "http://{host}:{port}", an IPv6 host in brackets
  std::string base_url() const;
  std::uint16_t port() const { return port_; }

  // One object per finished request, in the order they finished.
  std::vector<JsonValue> requests() const;
  // The most requests served at once.
  std::uint64_t max_in_flight() const;

  // Closes the server's stdin and waits for it to end.
  void stop();

 private:
  ScratchDir dir_{"fake-deepseek"};
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string host_;
};

// The parsed body of a logged request (null when it is no JSON).
JsonValue request_body(const JsonValue& request);
// A header of a logged request, by name in any case; empty when absent.
std::string request_header(const JsonValue& request, std::string_view name);

}  // namespace la::test
