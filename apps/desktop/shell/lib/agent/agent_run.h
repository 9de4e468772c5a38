// What one-shot generation (agent_generate) and interactive sessions (agent_interact) share: the
// request the page sends, the run folder and the files written into it, the agent's command line
// and environment, and the readers of the child's output streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_locator.h"
#include "app/shell.h"
#include "util/child_process.h"
#include "util/result.h"

namespace mirevol {

inline constexpr char kBlankTopicText[] = "请填写学习主题";
inline constexpr char kNoOutputText[] = "无法读取生成器输出";

// One run's arguments from the page, text values trimmed where the agent gets them trimmed.
struct AgentRequest {
  std::string topic;  // trimmed
  std::vector<std::string> sources;
  std::optional<std::string> draft_text;
  std::optional<std::string> note;
  bool web = false;
  bool mock = false;
  std::optional<uint32_t> per_section;
  std::optional<uint32_t> question_count;
  std::optional<uint32_t> case_count;
  std::optional<uint32_t> max_sections;
  std::optional<nlohmann::json> outline;  // one-shot only
  // The secrets: they go into the child's environment and nowhere else.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> source_auth;
};

// The program part of the agent's command line and the folder it runs in.
struct AgentLaunch {
  std::vector<std::string> program;  // the native agent, or Node.js and the path of cli.mjs
  std::optional<std::filesystem::path> cwd;  // nothing: the run folder
};

// The native agent runs in the run folder; the script edition in the folder of its cli.mjs.
AgentLaunch launch_of(const AgentBackend& backend);

// The run folder, prepared: created with its `app` folder, the written sources appended.
struct PreparedRun {
  std::filesystem::path dir;
  std::filesystem::path app_dir;
  uint64_t stamp = 0;  // milliseconds since the epoch, bumped past folders that already exist
  std::vector<std::string> sources;
};

// <app data>/mirevol-agent/<prefix><ms>: the millisecond is bumped while a folder of that name
// exists, so two runs started in one millisecond get folders of their own. Then `app/`, and
// topic-source.md and adjust-note.md as the request asks.
Result<PreparedRun> prepare_run_folder(const std::filesystem::path& data_dir, std::string_view prefix,
                                       const AgentRequest& request);

// A run ready to start: the agent to run and its prepared folder.
struct AgentRunPlan {
  AgentLaunch launch;
  PreparedRun run;
};

// What both roads do first, each step failing with its text: the topic must not be blank, an
// agent must be found, the data folder resolved and the run folder prepared.
Result<AgentRunPlan> plan_agent_run(const Shell& app, const AgentRequest& request, std::string_view prefix);

// The child's standard output and error, handed over to the caller; when either is missing,
// both are closed and the failure is kNoOutputText.
struct OutputPipes {
  int out = -1;
  int err = -1;
};
Result<OutputPipes> take_output_pipes(ChildProcess& child);

// "generate" or "interact", the topic, sources, mode and counts, then the output options. The
// secrets never appear here.
std::vector<std::string> agent_arguments(std::string_view verb, const AgentRequest& request, const PreparedRun& run,
                                         const std::optional<std::filesystem::path>& outline_file);

// The variables the child gets beside the inherited environment, in the order they are set.
std::vector<std::pair<std::string, std::string>> agent_environment(const AgentRequest& request);

// The child's start: program and arguments, working folder, environment.
ChildSpec agent_child_spec(const AgentLaunch& launch, const PreparedRun& run, std::vector<std::string> arguments,
                           const AgentRequest& request);

// Empty after trimming white space at both ends.
bool is_blank(std::string_view text);

// A path as text for the page and the command line (bytes that are not UTF-8 become U+FFFD).
std::string display_path(const std::filesystem::path& path);

// The longest line of the agent's output the shell takes: an outline of 10,000 sections and
// 100,000 points is a few MiB. A longer line ends the run (on standard error, the collection).
inline constexpr size_t kMaxAgentLineBytes = size_t(16) << 20;
inline constexpr char kLineTooLongText[] = "生成器输出的一行超过 16 MiB，已停止生成";

// Lines of a stream: a line ends at "\n", a "\r" before it is dropped. It stops at the end, at a
// read error, at a line that is not UTF-8 or at one longer than `max_line` bytes; nothing after
// that is read. A line is handed out as a view into the reader's buffer, valid until the next call.
class LineReader {
 public:
  // What one read asks for: a pipe's whole capacity.
  static constexpr size_t kReadBytes = 1 << 16;
  explicit LineReader(int fd, size_t max_line = kMaxAgentLineBytes) : fd_(fd), max_line_(max_line) {}
  std::optional<std::string_view> next();
  // The same without the UTF-8 check, for a caller that checks the line as it copies it and calls
  // stop() at one that is not UTF-8.
  std::optional<std::string_view> next_unchecked();
  void stop() { ended_ = true; }
  // The reading stopped at a line longer than the bound (which was not handed out).
  bool too_long() const { return too_long_; }

 private:
  bool fill();
  int fd_;
  size_t max_line_;
  bool ended_ = false;
  bool too_long_ = false;
  std::string buffer_;  // bytes read; those before begin_ are handed out, those from end_ unused
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes before this are searched for a line feed
};

// The part of a child's standard error that is ever shown: its last lines (the failure texts
// show at most its last 1200 characters). Whitespace after the last text is kept only up to the
// same bound, so that a flood of blank lines cannot push the text out.
class StderrTail {
 public:
  static constexpr size_t kKeepBytes = 64 << 10;
  void add(std::string_view line);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  size_t text_end_ = 0;  // bytes up to the end of the last line that was not blank
};

// The last lines of a child's standard error (StderrTail), each followed by "\n"; closes the
// descriptor. Run on a thread of its own, so a child that writes much there never blocks on a
// full pipe.
std::string collect_stderr(int fd);

// A thread that runs collect_stderr on `fd` and leaves the text in `into` (empty if it failed).
std::thread start_stderr_collector(int fd, std::shared_ptr<std::string> into);

// The last n Unicode scalar values of the text (all of it when it holds n or fewer).
std::string tail(std::string_view text, size_t n);

// The failure text of a run that did not end with code 0, from its last error line (or its whole
// standard error when it printed none): "[code] message（hint）", else the last 1200 characters
// of the trimmed standard error, else a fixed text.
std::string error_message(std::string_view line, std::string_view stderr_text);

}  // namespace mirevol
