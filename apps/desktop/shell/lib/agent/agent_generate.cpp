#include "agent/agent_generate.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "store/atomic_file.h"
#include "store/state_store.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace mirevol {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kProgressEvent[] = "la://progress";

// The agent writes its events as compact JSON, so a plain search of the raw line finds them: a
// line is of a kind when "type":"<kind>" appears anywhere in it (a progress mark nested in an
// error event counts too).
constexpr std::string_view kTypeMark = "\"type\":\"";

struct LineKinds {
  bool result = false, error = false, progress = false;
};

// One search for the type mark instead of one per kind: most lines are progress lines, which
// would be searched to their end for each kind they are not.
LineKinds kinds_of(std::string_view line) {
  LineKinds kinds;
  for (size_t at = line.find(kTypeMark); at != std::string_view::npos; at = line.find(kTypeMark, at + 1)) {
    const std::string_view rest = line.substr(at + kTypeMark.size());
    kinds.result |= rest.starts_with("result\"");
    kinds.error |= rest.starts_with("error\"");
    kinds.progress |= rest.starts_with("progress\"");
  }
  return kinds;
}

Result<std::string> read_app_file(const fs::path& app_dir, const char* name) {
  const std::string prefix = std::string("生成完成但读取 ") + name + " 失败：";
  auto text = store::read_text(app_dir / name);
  if (!text) return fail(prefix + text.error());
  if (!*text) return fail(prefix + std::strerror(ENOENT));
  return std::move(**text);
}

json member_or_null(const std::optional<std::string>& line, const char* key) {
  if (!line) return nullptr;
  const auto parsed = try_parse_json_bounded(*line);
  if (parsed && parsed->is_object() && parsed->contains(key)) return (*parsed)[key];
  return nullptr;
}

}  // namespace

GenerateOutput relay_generate_output(Shell& app, int out) {
  GenerateOutput kept;
  LineReader lines(out);
  const std::string event = kProgressEvent;
  std::string payload;  // reused: each event gets a copy of its own size
  while (const auto line = lines.next_unchecked()) {
    const LineKinds kinds = kinds_of(*line);
    // A progress line is checked as it is copied into its payload; any other line on its own.
    payload.clear();
    if (kinds.progress ? !append_json_string(payload, *line) : !is_valid_utf8(*line)) {
      lines.stop();
      break;
    }
    if (kinds.result) {
      kept.result_line = std::string(*line);
    } else if (kinds.error) {
      kept.error_line = std::string(*line);
    }
    if (kinds.progress) {
      try {
        app.emit_json_text(event, payload);
      } catch (...) {
      }
    }
  }
  kept.too_long = lines.too_long();
  return kept;
}

Result<json> prepare_generate_run(Shell& app, const AgentRequest& request) {
  auto plan = plan_agent_run(app, request, "run-");
  if (!plan) return fail(plan.error());
  const PreparedRun& run = plan->run;

  std::optional<fs::path> outline_file;
  if (request.outline && !request.outline->is_null()) {
    outline_file = run.dir / "outline.json";
    if (auto st = store::write_atomic(*outline_file, dump_json(*request.outline)); !st) {
      return fail("无法写入目录：" + st.error());
    }
  }
  const ChildSpec spec =
      agent_child_spec(plan->launch, run, agent_arguments("generate", request, run, outline_file), request);
  return run_generate_child(app, spec, run, request.topic);
}

Result<json> run_generate_child(Shell& app, const ChildSpec& spec, const PreparedRun& run, const std::string& topic) {
  ChildSpec piped = spec;
  piped.pipe_stdin = false;
  piped.pipe_stdout = piped.pipe_stderr = true;
  auto child = ChildProcess::start(piped);
  if (!child) return fail("无法启动生成器：" + child.error());
  const auto pipes = take_output_pipes(*child);
  if (!pipes) return fail(pipes.error());
  const int out = pipes->out, err = pipes->err;

  const auto stderr_text = std::make_shared<std::string>();
  std::thread collector = start_stderr_collector(err, stderr_text);

  auto [result_line, error_line, too_long] = relay_generate_output(app, out);
  // The rest of that line is never read: the agent is stopped rather than left to write it.
  if (too_long) child->kill(SIGKILL);
  ::close(out);
  const ExitStatus status = child->wait();
  collector.join();
  if (too_long) return fail(kLineTooLongText);
  if (status.wait_error) return fail(std::strerror(status.wait_error));

  if (!status.success()) return fail(error_message(error_line ? *error_line : *stderr_text, *stderr_text));
  auto data_text = read_app_file(run.app_dir, "data.js");
  if (!data_text) return fail(data_text.error());
  auto kb_text = read_app_file(run.app_dir, "kb.js");
  if (!kb_text) return fail(kb_text.error());
  return json{
      {"dataText", std::move(*data_text)},
      {"kbText", std::move(*kb_text)},
      // The usage of the model's calls: the page prices the run from it.
      {"llm", member_or_null(result_line, "llm")},
      {"ok", true},
      {"outDir", display_path(run.dir)},
      {"slug", member_or_null(result_line, "slug")},
      {"stats", member_or_null(result_line, "stats")},
      {"topic", topic},
  };
}

}  // namespace mirevol
