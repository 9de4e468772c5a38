#include "agent/agent_interact.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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
  session.child.close_stdin();
  session.child.kill(SIGKILL);
  session.child.wait();
}

void relay(Shell& app, const std::string& id, std::string_view line) {
  try {
    app.emit(kInteractEvent, json{{"line", std::string(line)}, {"sessionId", id}});
  } catch (...) {
  }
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
  // After an error line the agent has said what went wrong.
  if (!finished || error_seen) return;

  const std::string data_text = text_or_empty(app_dir / "data.js");
  const std::string kb_text = text_or_empty(app_dir / "kb.js");
  json last;
  if (!data_text.empty() && !kb_text.empty()) {
    last = {{"dataText", data_text}, {"kbText", kb_text}, {"outDir", display_path(app_dir)}, {"type", "done"}};
  } else {
    last = {{"detail", tail(*stderr_text, kDetailChars)}, {"message", "生成结束但没有找到产物"}, {"type", "error"}};
  }
  relay(app, id, dump_json(last));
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
  auto session = std::make_shared<InteractSession>(InteractSession{run.app_dir, std::move(*child)});
  hub.with_table([&](InteractHub::Table& table) { table[id] = session; });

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

Result<json> interact_reply(const InteractHub& hub, const std::string& id, const json& message) {
  std::string line = dump_json(message);
  line += '\n';
  return hub.with_table([&](InteractHub::Table& table) -> Result<json> {
    const auto it = table.find(id);
    if (it == table.end()) return fail(kSessionEndedText);
    ChildProcess& child = it->second->child;
    if (child.stdin_fd() < 0) return fail(kSessionClosedText);
    // Under the lock: replies of one session stay whole and in order.
    if (!child.write_stdin(line)) return fail(std::string("写入生成器失败：") + std::strerror(errno));
    return json(nullptr);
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
  hub.with_table([](InteractHub::Table& table) {
    for (auto& [id, session] : table) stop(*session);
    table.clear();
  });
}

}  // namespace mirevol
