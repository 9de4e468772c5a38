// Interactive agent sessions: one `interact` child per session, kept in the InteractHub while the
// wizard talks to it. Every line the agent prints goes to the page as la://interact; the page's
// replies go to the child's standard input; the end of its output brings one final line.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_run.h"
#include "agent/interact_hub.h"
#include "app/serial_tasks.h"
#include "app/shell.h"
#include "util/child_process.h"
#include "util/result.h"

namespace mirevol {

struct InteractSession {
  InteractSession(std::filesystem::path app_dir, ChildProcess child)
      : app_dir(std::move(app_dir)), child(std::move(child)) {}
  std::filesystem::path app_dir;  // <run folder>/app
  ChildProcess child;             // its standard input is the session's `stdin` (-1 once closed)
  // Replies are written one after another, in the order of the calls, off the event loop: an
  // agent that does not read holds only its own writes, never the window or a cancel.
  std::shared_ptr<SerialTasks> writes = std::make_shared<SerialTasks>();
  // Held only to take a copy of the standard input's descriptor or to close it, never while
  // writing, so that stopping the session never waits for a write.
  std::mutex stdin_mutex;
  std::atomic<bool> stopped{false};
};

inline constexpr char kSessionEndedText[] = "交互会话已结束";
inline constexpr char kSessionClosedText[] = "交互会话已关闭";

Result<nlohmann::json> interact_start(Shell& app, const InteractHub& hub, const AgentRequest& request);
// Answered through `answer` once the reply line is written (or could not be); a reply that still
// waits when the session stops fails with kSessionEndedText.
void interact_reply(Shell& app, const InteractHub& hub, const std::string& id, const nlohmann::json& message,
                    std::function<void(Result<nlohmann::json>)> answer);
Result<nlohmann::json> interact_cancel(const InteractHub& hub, const std::string& id);

// Stops every live session's child, and every later start's: the application is quitting.
void stop_interact_sessions(const InteractHub& hub);

}  // namespace mirevol
