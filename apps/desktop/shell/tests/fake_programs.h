// Fake programs written by a test (shell scripts standing in for the agent or Node.js), and the
// process-wide settings they depend on (environment variables, the working folder), put back
// when the test ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace mirevol::shelltest {

// Writes `body` as a /bin/sh script at `path` (folders made) with `mode`.
inline std::filesystem::path write_program(const std::filesystem::path& path, const std::string& body,
                                           mode_t mode = 0755) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), mode);
  return path;
}

// Sets and unsets environment variables; every one touched gets its old value back.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the working folder for the test's lifetime.
class ScopedCwd {
 public:
  ScopedCwd() : old_(std::filesystem::current_path()) {}
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  void enter(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
  }

 private:
  std::filesystem::path old_;
};

// Polls until `done` holds or a minute has passed; false on the timeout. The bound only catches
// a hang: a loaded machine may take seconds to start a fake agent.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mirevol::shelltest
