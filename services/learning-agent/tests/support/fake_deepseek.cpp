/*
 * Runs a Python HTTP server as a child process for the length of a test. The constructor writes
 * the script into a scratch directory, forks, and blocks until the child prints its port, so the
 * address is usable as soon as construction succeeds. Afterwards the two sides share only the
 * child's stdin, whose closing tells it to end, and the log files, which are read afresh on each
 * query.
 */
#include "support/fake_deepseek.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "base/env.h"
#include "base/util.h"

namespace la::test {

FakeDeepseek::FakeDeepseek(const std::string& script, const std::string& host) : host_(host) {
  const auto script_path = dir_.path() / "script.json";
  spit(script_path, script);
  const std::string server = std::string(REPO_ROOT) + "/services/learning-agent/tests/support/fake_deepseek.py";
  const std::string log = (dir_.path() / "requests.jsonl").string();

  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::execlp("python3", "python3", server.c_str(), script_path.c_str(), log.c_str(), host.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];

  // The first line is the port; the pipe stays open but unread after it.
  std::string line;
  // The parent has already closed its copy of the write end; otherwise a child that died before
  // printing would leave this read blocked instead of at end of file.
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out_pipe[0]);
  auto port = parse_u64(line);
  // The bound keeps the cast below from wrapping: 70000 would turn into port 4464. On failure
  // port_ stays 0, and the destructor still reaps the child.
  if (!port || *port > 65535) {
    ADD_FAILURE() << "fake DeepSeek server did not start (first line: " << line << ")";
    return;
  }
  port_ = static_cast<std::uint16_t>(*port);
}

FakeDeepseek::~FakeDeepseek() { stop(); }

// Safe to repeat, as the destructor does after an explicit call, because both members go back to
// -1. Stdin must close before the wait, or the wait could block forever.
void FakeDeepseek::stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string FakeDeepseek::base_url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_);
}

std::vector<JsonValue> FakeDeepseek::requests() const {
  std::vector<JsonValue> out;
  std::istringstream lines(slurp(dir_.path() / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (trim(line).empty()) continue;
    auto v = json_parse(line);
    // A bad line fails the test, yet the remaining requests are still returned.
    if (!v) {
      ADD_FAILURE() << "bad log line: " << line;
      continue;
    }
    out.push_back(std::move(v.value()));
  }
  return out;
}

std::uint64_t FakeDeepseek::max_in_flight() const {
  auto v = json_parse(slurp(dir_.path() / "requests.jsonl.stats"));
  if (!v) return 0;
  const JsonValue* n = json_get(v.value(), "max_in_flight");
  return n && n->is_number() ? static_cast<std::uint64_t>(n->as_number()) : 0;
}

JsonValue request_body(const JsonValue& request) {
  // The log holds the body as a string, so it needs a second parse.
  auto v = json_parse(json_text(request, "body"));
  return v ? std::move(v.value()) : JsonValue();
}

std::string request_header(const JsonValue& request, std::string_view name) {
  const JsonValue* headers = json_get(request, "headers");
  if (!headers || !headers->is_array()) return "";
  for (const JsonValue& pair : headers->as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2) continue;
    // Headers are logged as [name, value] pairs; for a repeated name the first one wins.
    if (ascii_lower(json_text(&pair.as_array()[0])) == ascii_lower(name)) return json_text(&pair.as_array()[1]);
  }
  return "";
}

}  // namespace la::test
