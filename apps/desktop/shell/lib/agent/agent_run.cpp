/*
 * Takes a page request to a startable child process, and the child's output back to readable text.
 * plan_agent_run checks the topic, picks the backend and prepares a fresh folder; agent_arguments,
 * agent_environment and agent_child_spec then turn plan and request into a ChildSpec. Once the
 * child runs, take_output_pipes hands both descriptors to the caller, LineReader splits a stream
 * into lines and collect_stderr keeps the end of standard error. error_message falls back on that
 * text when the error line carries no message.
 */
#include "agent/agent_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "store/atomic_file.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace mirevol {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kStderrTailChars = 1200;
constexpr char kRunFailedText[] = "生成失败，请检查资料与网络后重试";
constexpr char kNoteHeading[] = "# 内容调整要求\n\n";

bool non_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when made
  // unsigned.
  return ms < 0 ? 0 : uint64_t(ms);
}

Status write_entry(const fs::path& path, std::string_view contents, std::string_view failure_prefix) {
  if (auto st = store::write_atomic(path, contents); !st) return fail(std::string(failure_prefix) + st.error());
  return done();
}

// mkdir with the bits 0777 before the process's file-creation mask; false when it already exists.
Result<bool> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // An existing name is an answer here, not an error: prepare_run_folder reacts to it by trying
  // the next stamp. Other errno values are real failures and end the search.
  if (errno == EEXIST) return false;
  return fail(std::strerror(errno));
}

// A missing key, a value that is not a string and a non-object all give an empty string, so
// error_message needs only one test for "no usable message".
std::string message_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

Result<PreparedRun> prepare_run_folder(const fs::path& data_dir, std::string_view prefix, const AgentRequest& request) {
  constexpr char kFolderFailed[] = "无法创建输出目录：";
  const fs::path base = data_dir / "mirevol-agent";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return fail(kFolderFailed + ec.message());

  PreparedRun run;
  // mkdir is the test and the claim in one step, so two runs in one process (or two processes)
  // cannot both take a folder.
  for (run.stamp = now_ms();; ++run.stamp) {
    // If the folders for 1000 and 1001 exist, the loop ends with stamp 1002, so the stamp always
    // matches the folder's name even when it runs ahead of the clock.
    run.dir = base / (std::string(prefix) + std::to_string(run.stamp));
    auto made = make_folder(run.dir);
    if (!made) return fail(kFolderFailed + made.error());
    if (*made) break;
  }
  run.app_dir = run.dir / "app";
  if (auto made = make_folder(run.app_dir); !made) return fail(kFolderFailed + made.error());

  run.sources = request.sources;
  const bool any_source = std::any_of(run.sources.begin(), run.sources.end(),
                                      [](const std::string& s) { return !is_blank(s); });
  // The draft stands in for sources only when none has visible text; a list holding just "  "
  // counts as none. The note below is added in either case.
  if (!any_source && non_blank(request.draft_text)) {
    const fs::path file = run.dir / "topic-source.md";
    if (auto st = write_entry(file, *request.draft_text, "无法写入主题资料："); !st) return fail(st.error());
    run.sources.push_back(display_path(file));
  }
  if (non_blank(request.note)) {
    const fs::path file = run.dir / "adjust-note.md";
    if (auto st = write_entry(file, kNoteHeading + *request.note, "无法写入调整要求："); !st) return fail(st.error());
    run.sources.push_back(display_path(file));
  }
  return run;
}

Result<AgentRunPlan> plan_agent_run(const Shell& app, const AgentRequest& request, std::string_view prefix) {
  // This test is for emptiness only, so the caller must have trimmed the topic. The topic and
  // agent checks come before prepare_run_folder, so a request that fails them leaves no folder on
  // disk.
  if (request.topic.empty()) return fail(kBlankTopicText);
  const auto backend = pick_backend(app);
  if (!backend) return fail(no_agent_text());
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  auto run = prepare_run_folder(*data_dir, prefix, request);
  if (!run) return fail(run.error());
  return AgentRunPlan{launch_of(*backend), std::move(*run)};
}

Result<OutputPipes> take_output_pipes(ChildProcess& child) {
  // Releasing passes ownership of the descriptors to this function and then to the caller, who
  // must close them. If just one is present it is closed here, since the caller receives only a
  // failure.
  const OutputPipes pipes{child.release_stdout(), child.release_stderr()};
  if (pipes.out >= 0 && pipes.err >= 0) return pipes;
  if (pipes.out >= 0) ::close(pipes.out);
  if (pipes.err >= 0) ::close(pipes.err);
  return fail(kNoOutputText);
}

// Every value travels joined to its option (--topic=-网络基础): the agent reads a separate word
// that begins with "-" as an option of its own, never as the value before it.
std::vector<std::string> agent_arguments(std::string_view verb, const AgentRequest& request, const PreparedRun& run,
                                         const std::optional<fs::path>& outline_file) {
  const auto option = [](std::string_view name, std::string_view value) {
    return "--" + std::string(name) + "=" + std::string(value);
  };
  std::vector<std::string> a = {std::string(verb), option("topic", request.topic)};
  for (const auto& source : run.sources) {
    const std::string_view s = trim_white_space(source);
    if (!s.empty()) a.push_back(option("source", s));
  }
  // Mock wins when both flags are set: the agent then gets --mock and no --web.
  if (request.mock) {
    a.push_back("--mock");
  } else if (request.web) {
    a.push_back("--web");
  }
  const std::pair<const char*, const std::optional<uint32_t>*> counts[] = {
      {"per-section", &request.per_section},
      {"questions", &request.question_count},
      {"cases", &request.case_count},
  };
  for (const auto& [name, value] : counts) {
    // Zero is treated like an absent count, so the option is left out: per_section 5 and
    // question_count 0 give only --per-section=5.
    if (*value && **value != 0) a.push_back(option(name, std::to_string(**value)));
  }
  if (outline_file) a.push_back(option("outline", display_path(*outline_file)));
  a.push_back(option("out", display_path(run.dir)));
  a.push_back(option("emit", "app"));
  a.push_back(option("app-dir", display_path(run.app_dir)));
  a.push_back("--json-progress");
  a.push_back("--force");
  return a;
}

std::vector<std::pair<std::string, std::string>> agent_environment(const AgentRequest& request) {
  std::vector<std::pair<std::string, std::string>> env;
  const auto text = [&env](const char* name, const std::optional<std::string>& value) {
    // A blank field adds no variable, rather than an empty one, so a value the child inherits
    // under that name is not replaced.
    if (non_blank(value)) env.emplace_back(name, std::string(trim_white_space(*value)));
  };
  text("DEEPSEEK_API_KEY", request.api_key);
  text("DEEPSEEK_BASE_URL", request.base_url);
  text("DEEPSEEK_MODEL", request.model);
  if (request.max_sections && *request.max_sections != 0) {
    env.emplace_back("LA_MAX_SECTIONS", std::to_string(*request.max_sections));
  }
  text("LA_SOURCE_AUTH", request.source_auth);
  return env;
}

AgentLaunch launch_of(const AgentBackend& backend) {
  AgentLaunch launch{agent_argv(backend), std::nullopt};
  if (const auto* node = std::get_if<NodeAgent>(&backend)) {
    const fs::path folder = node->cli.parent_path();
    // A cli path that is a bare file name has an empty parent; "." keeps the working folder valid
    // and stops agent_child_spec from falling back to the run folder.
    launch.cwd = folder.empty() ? fs::path(".") : folder;
  }
  return launch;
}

ChildSpec agent_child_spec(const AgentLaunch& launch, const PreparedRun& run, std::vector<std::string> arguments,
                           const AgentRequest& request) {
  ChildSpec spec;
  spec.argv = launch.program;
  spec.argv.insert(spec.argv.end(), std::make_move_iterator(arguments.begin()),
                   std::make_move_iterator(arguments.end()));
  spec.env = agent_environment(request);
  spec.cwd = (launch.cwd ? *launch.cwd : run.dir).string();
  return spec;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string display_path(const fs::path& path) { return to_utf8_lossy(path.string()); }

// Moves the unfinished line to the front (never more than one line's bytes, so a burst of short
// lines costs no more than one pass) and reads into the room after it.
bool LineReader::fill() {
  // All three offsets shift by the same amount, so they keep describing the same bytes. Moving
  // them also invalidates the line handed out before, which is why a caller must finish with a
  // view before asking for the next.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  // At least 64 KiB of room is made before the read, so its length is never zero and a result of 0
  // can only mean the end of the stream.
  if (buffer_.size() - end_ < kReadBytes) buffer_.resize(end_ + kReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ += size_t(n);
    return true;
  }
}

std::optional<std::string_view> LineReader::next_unchecked() {
  if (ended_) return std::nullopt;
  for (;;) {
    const char* data = buffer_.data();
    // The search resumes at scanned_, so a long line arriving in many reads is not searched again
    // from its start. With "ab\ncd" buffered, the first call returns "ab" and sets begin_ and
    // scanned_ to 3; the next finds no line feed, sets scanned_ to 5 and calls fill(), which moves
    // "cd" to the front.
    const auto* nl = static_cast<const char*>(std::memchr(data + scanned_, '\n', end_ - scanned_));
    std::string_view line;
    // A line is too long once its bytes pass the bound, whether or not its end came with them.
    const size_t length = nl ? size_t(nl - data) - begin_ : end_ - begin_;
    if (length > max_line_) {
      ended_ = too_long_ = true;
      return std::nullopt;
    }
    if (nl) {
      line = std::string_view(data + begin_, length);
      begin_ = scanned_ = size_t(nl - data) + 1;
    } else {
      scanned_ = end_;
      if (fill()) continue;
      // A read error lands here just like the end of the stream, so the bytes already held are
      // still handed out as a last line.
      ended_ = true;
      // The last line may lack its line feed.
      if (begin_ == end_) return std::nullopt;
      // fill() may have moved the bytes.
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
}

std::optional<std::string_view> LineReader::next() {
  const auto line = next_unchecked();
  // Invalid UTF-8 ends the whole stream, not just this line: stop() makes later calls return
  // nothing as well.
  if (line && !is_valid_utf8(*line)) {
    stop();
    return std::nullopt;
  }
  return line;
}

void StderrTail::add(std::string_view line) {
  if (is_blank(line)) {
    // Room is what remains of the bound after the blank bytes already stored behind the last text.
    // Once it is used up, further blank lines are dropped whole, line feed included.
    const size_t room = kKeepBytes - std::min(kKeepBytes, text_.size() - text_end_);
    if (room == 0) return;
    text_.append(line.substr(0, room));
  } else {
    text_.append(line);
    // The extra one counts the line feed appended just below, so it is not taken for trailing
    // white space.
    text_end_ = text_.size() + 1;
  }
  text_ += '\n';
  // Cut in large steps, so that the copying stays in proportion to what was read.
  if (text_.size() <= 2 * kKeepBytes) return;
  size_t cut = text_.size() - kKeepBytes;
  while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
  text_.erase(0, cut);
  // The mark moves with the erased bytes; it becomes 0 when the last text line lay wholly in the
  // part cut away.
  text_end_ = text_end_ > cut ? text_end_ - cut : 0;
}

std::string collect_stderr(int fd) {
  StderrTail kept;
  LineReader lines(fd);
  while (const auto line = lines.next()) kept.add(*line);
  ::close(fd);
  return kept.text();
}

std::thread start_stderr_collector(int fd, std::shared_ptr<std::string> into) {
  return std::thread([fd, into = std::move(into)] {
    // An exception leaving a thread's function would end the whole process. The shared pointer
    // keeps the string alive for the thread, but nothing locks it, so join the thread before
    // reading the text.
    try {
      *into = collect_stderr(fd);
    } catch (...) {
      into->clear();
    }
  });
}

std::string tail(std::string_view text, size_t n) {
  // Counts characters from the back without splitting one: for "ab题" and n = 1, start goes from 5
  // to 4, then over the continuation bytes to 2, giving "题".
  size_t start = text.size();
  for (size_t count = 0; start > 0 && count < n; ++count) {
    --start;
    // Step back over continuation bytes to the first byte of the scalar value.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  return std::string(text.substr(start));
}

std::string error_message(std::string_view line, std::string_view stderr_text) {
  // A line that is not JSON becomes null, which fails both tests below and leads to the standard
  // error text.
  json parsed = try_parse_json_bounded(line).value_or(nullptr);
  // The agent's error events carry code, message and hint inside `error`; a line that has them
  // at its top level is read the same way.
  const json* source = nullptr;
  if (!message_member(parsed, "message").empty()) {
    source = &parsed;
  } else if (parsed.is_object() && parsed.contains("error") && !message_member(parsed["error"], "message").empty()) {
    source = &parsed["error"];
  }
  // The pointer refers into `parsed`, which must therefore outlive it.
  if (source) {
    const std::string code = message_member(*source, "code");
    const std::string hint = message_member(*source, "hint");
    std::string text = "[" + code + "] " + message_member(*source, "message");
    if (!hint.empty()) text += "（" + hint + "）";
    return text;
  }
  const std::string_view trimmed = trim_white_space(stderr_text);
  if (!trimmed.empty()) return tail(trimmed, kStderrTailChars);
  return kRunFailedText;
}

}  // namespace mirevol
