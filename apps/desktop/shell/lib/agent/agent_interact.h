// Interactive agent sessions: one `interact` child per session, kept in the InteractHub while the
// wizard talks to it. Every line the agent prints goes to the page as la://interact; the page's
// replies go to the child's standard input; the end of its output brings one final line.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_run.h"
#include "agent/interact_hub.h"
#include "app/shell.h"
#include "util/child_process.h"
#include "util/result.h"

namespace mirevol {

struct InteractSession {
  std::filesystem::path app_dir;  // <run folder>/app
  ChildProcess child;             // its standard input is the session's `stdin` (-1 once closed)
};

inline constexpr char kSessionEndedText[] = "交互会话已结束";
inline constexpr char kSessionClosedText[] = "交互会话已关闭";

Result<nlohmann::json> interact_start(Shell& app, const InteractHub& hub, const AgentRequest& request);
Result<nlohmann::json> interact_reply(const InteractHub& hub, const std::string& id, const nlohmann::json& message);
Result<nlohmann::json> interact_cancel(const InteractHub& hub, const std::string& id);

// Stops every live session's child: the application is quitting.
void stop_interact_sessions(const InteractHub& hub);

}  // namespace mirevol
