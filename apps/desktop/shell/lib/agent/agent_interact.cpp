#include "agent/agent_interact.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "agent/agent_run.h"
#include "store/state_store.h"
#include "util/json_text.h"

namespace mirevol {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kDetailChars = 600;
constexpr std::string_view kErrorMark = "\"type\":\"error\"";
constexpr char kInteractEvent[] = "la://interact";

void stop(InteractSession& session) {
  {
    std::lock_guard lock(session.stdin_mutex);
    session.child.close_stdin();
  }
  session.stopped = true;
  session.child.kill(SIGKILL);
  session.child.wait();
}

// How often a write that waits for the agent looks whether the session has stopped.
constexpr int kWriteWaitMs = 50;

// Writes through a copy of the standard input's descriptor, so that a stop closing the original
// meanwhile never leaves this write on a descriptor number that has been reused.
Status write_reply(InteractSession& session, std::string_view line) {
  int fd;
  {
    std::lock_guard lock(session.stdin_mutex);
    if (session.stopped) return fail(kSessionEndedText);
    if (session.child.stdin_fd() < 0) return fail(kSessionClosedText);
    fd = ::fcntl(session.child.stdin_fd(), F_DUPFD_CLOEXEC, 0);
  }
  const auto failed = [](int error) { return fail(std::string("写入生成器失败：") + std::strerror(error)); };
  if (fd < 0) return failed(errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Status written = done();
  while (!line.empty()) {
    if (session.stopped) {
      written = fail(kSessionEndedText);
      break;
    }
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n >= 0) {
      line.remove_prefix(size_t(n));
    } else if (errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, kWriteWaitMs);
    } else if (errno != EINTR) {
      // EPIPE: the agent closed its end (SIGPIPE is ignored in the parent).
      written = session.stopped ? fail(kSessionEndedText) : failed(errno);
      break;
    }
  }
  ::close(fd);
  return written;
}

// The payload is written straight as text: the final line carries whole files, and every copy
// of them costs (in memory, and in the page faults that hold the event loop's thread too).
void relay(Shell& app, const std::string& id, std::string_view line) {
  std::string payload = "{\"line\":";
  if (!append_json_string(payload, line)) return;
  payload += ",\"sessionId\":";
  append_json_string(payload, id);
  payload += '}';
  try {
    app.emit_json_text(kInteractEvent, std::move(payload));
  } catch (...) {
  }
}

// {"dataText":…,"kbText":…,"outDir":…,"type":"done"}, written without a copy of the files in a
// JSON value; nothing when a text is not UTF-8.
std::optional<std::string> done_line(const std::string& data_text, const std::string& kb_text,
                                     const fs::path& app_dir) {
  std::string line = "{\"dataText\":";
  if (!append_json_string(line, data_text)) return std::nullopt;
  line += ",\"kbText\":";
  if (!append_json_string(line, kb_text)) return std::nullopt;
  line += ",\"outDir\":";
  append_json_string(line, display_path(app_dir));
  line += ",\"type\":\"done\"}";
  return line;
}

// A file that cannot be read counts as empty.
std::string text_or_empty(const fs::path& path) {
  auto text = store::read_text(path);
  return (text && *text) ? std::move(**text) : std::string();
}

// One per session: relays the agent's output, then removes the session and sends the final line.
void interact_stdout_reader(Shell& app, InteractHub hub, std::string id, fs::path app_dir, int out,
                            std::thread collector, std::shared_ptr<std::string> stderr_text) {
  struct Ended {
    const InteractHub& hub;
    ~Ended() { hub.reader_ended(); }
  } ended{hub};
  bool error_seen = false;
  LineReader lines(out);
  while (const auto line = lines.next()) {
    if (is_blank(*line)) continue;
    if (line->find(kErrorMark) != std::string_view::npos) error_seen = true;
    relay(app, id, *line);
  }
  // The rest of an over-long line is never read: the agent is stopped rather than left to write it.
  if (lines.too_long()) {
    hub.with_table([&](InteractHub::Table& table) {
      if (const auto it = table.find(id); it != table.end()) it->second->child.kill(SIGKILL);
    });
  }
  ::close(out);
  collector.join();

  const bool finished = hub.with_table([&](InteractHub::Table& table) {
    const auto it = table.find(id);
    if (it == table.end()) return false;  // cancelled
    const auto session = it->second;
    table.erase(it);
    stop(*session);
    return true;
  });
  if (!finished) return;
  if (lines.too_long()) {
    return relay(app, id, dump_json({{"detail", tail(*stderr_text, kDetailChars)}, {"message", kLineTooLongText},
                                     {"type", "error"}}));
  }
  // After an error line the agent has said what went wrong.
  if (error_seen) return;

  const std::string data_text = text_or_empty(app_dir / "data.js");
  const std::string kb_text = text_or_empty(app_dir / "kb.js");
  std::optional<std::string> done;
  if (!data_text.empty() && !kb_text.empty()) done = done_line(data_text, kb_text, app_dir);
  if (done) return relay(app, id, *done);
  relay(app, id,
        dump_json({{"detail", tail(*stderr_text, kDetailChars)}, {"message", "生成结束但没有找到产物"}, {"type", "error"}}));
}

}  // namespace

Result<json> interact_start(Shell& app, const InteractHub& hub, const AgentRequest& request) {
  auto plan = plan_agent_run(app, request, "run-int-");
  if (!plan) return fail(plan.error());
  const PreparedRun& run = plan->run;

  ChildSpec spec = agent_child_spec(plan->launch, run, agent_arguments("interact", request, run, {}), request);
  spec.pipe_stdin = spec.pipe_stdout = spec.pipe_stderr = true;
  auto child = ChildProcess::start(spec);
  if (!child) return fail("无法启动交互式生成器：" + child.error());
  const auto pipes = take_output_pipes(*child);
  if (!pipes) return fail(pipes.error());
  const int out = pipes->out, err = pipes->err;

  // The folder's number is unique among existing folders, so no live session has this id.
  const std::string id = "int-" + std::to_string(run.stamp);
  auto session = std::make_shared<InteractSession>(run.app_dir, std::move(*child));
  if (!hub.add(id, session)) {
    ::close(out);
    ::close(err);
    stop(*session);
    return fail(kSessionEndedText);
  }

  auto stderr_text = std::make_shared<std::string>();
  hub.reader_started();
  try {
    std::thread collector = start_stderr_collector(err, stderr_text);
    std::thread(interact_stdout_reader, std::ref(app), hub, id, run.app_dir, out, std::move(collector),
                stderr_text)
        .detach();
  } catch (...) {
    hub.reader_ended();
    hub.with_table([&](InteractHub::Table& table) { table.erase(id); });
    stop(*session);
    throw;
  }
  return json{{"outDir", display_path(run.dir)}, {"sessionId", id}};
}

void interact_reply(Shell& app, const InteractHub& hub, const std::string& id, const json& message,
                    std::function<void(Result<json>)> answer) {
  std::string line = dump_json(message);
  line += '\n';
  const auto session = hub.with_table([&](InteractHub::Table& table) -> std::shared_ptr<InteractSession> {
    const auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  });
  if (!session) return answer(fail(kSessionEndedText));
  // Queued in the order of the calls, each written whole before the next begins.
  session->writes->post(app, [session, line = std::move(line), answer = std::move(answer)] {
    auto written = write_reply(*session, line);
    answer(written ? Result<json>(json(nullptr)) : Result<json>(fail(written.error())));
  });
}

Result<json> interact_cancel(const InteractHub& hub, const std::string& id) {
  hub.with_table([&](InteractHub::Table& table) {
    const auto it = table.find(id);
    if (it == table.end()) return;
    const auto session = it->second;
    table.erase(it);
    stop(*session);
  });
  return json(nullptr);
}

void stop_interact_sessions(const InteractHub& hub) {
  hub.close([](InteractHub::Table& table) {
    for (auto& [id, session] : table) stop(*session);
    table.clear();
  });
}

}  // namespace mirevol
