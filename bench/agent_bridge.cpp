// The desktop's road to the agent (la_generate through the dispatcher) against the same agent
// command run directly, in the same run. Wall time, since the relay works while the agent
// writes and what counts is when the page has the lines; RUNS rounds, the two sides in turn,
// every other round the other side first; min and median of each side, the goals judged on the
// median of the rounds' pair ratios (bench/timing.h):
//  1. `generate --mock` on 1 MiB of Markdown: through the dispatcher vs the agent alone.
//     Goal <= 1.1x.
//  2. 10,000 progress lines relayed to the page (an emit sink that takes each payload as the
//     window's does) vs the writer's own time to write them into a pipe that is drained.
//     Goal <= 2x.
//   agent_bridge_bench <mirevol-agent>                        runs the benchmark
//   agent_bridge_bench generate --topic=N ... --app-dir=DIR   the progress writer, started by
//                                                             la_generate in place of the agent
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_run.h"
#include "app/app_config.h"
#include "app/shell.h"
#include "commands/dispatcher.h"
#include "commands/responder.h"
#include "util/child_process.h"
#include "util/json_text.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace mirevol;

namespace {

// A run is some 40 ms of wall time: many rounds, so that the median of their ratios is steady.
constexpr int kRuns = 42;
constexpr size_t kMarkdownBytes = 1 << 20;
constexpr int kProgressLines = 10000;
constexpr double kGenerateGoal = 1.1;
constexpr double kRelayGoal = 2.0;

// The shell as la_generate sees it: the emit sink takes every payload's text as the window's does
// (a value is serialised first) and counts the bytes.
class BenchShell final : public Shell {
 public:
  explicit BenchShell(fs::path data) : config_(default_app_config()), data_(std::move(data)) {}
  const AppConfig& config() const override { return config_; }
  Result<fs::path> app_data_dir() const override { return data_; }
  void emit(const std::string& event, const nlohmann::json& payload) override { emit_json_text(event, dump_json(payload)); }
  void emit_json_text(const std::string&, std::string payload_json) override {
    emitted += payload_json.size();
    ++events;
  }
  bool has_window(std::string_view) override { return true; }
  bool unminimize(std::string_view) override { return true; }
  bool focus(std::string_view) override { return true; }
  void exit(int) override {}
  void spawn_blocking(std::function<void()> task) override { std::thread(std::move(task)).join(); }

  std::atomic<size_t> emitted{0};
  std::atomic<size_t> events{0};

 private:
  AppConfig config_;
  fs::path data_;
};

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

std::string markdown(size_t size) {
  static const char* const kWords[] = {"光合作用", "叶绿体", "能量转换", "细胞呼吸", "酶的活性", "物质运输",
                                       "遗传信息", "基因表达", "生态系统", "种群密度", "实验设计", "对照组"};
  std::mt19937 rng(7);
  const auto word = [&] { return kWords[rng() % std::size(kWords)]; };
  std::string text = "# 基准笔记\n\n";
  for (int n = 1; text.size() < size; ++n) {
    text += "## 第" + std::to_string(n) + "节 " + word() + "与" + word() + "\n\n";
    for (int k = 0; k < 6; ++k) {
      text += std::string("首先，") + word() + "与" + word() + "相互影响，在第" + std::to_string(n) + "节中" + word() +
              "是判断依据 " + std::to_string(rng() % 999) + "。";
    }
    text += "\n\nThe process of transfer number " + std::to_string(n) + " follows the same rule.\n\n";
  }
  return text;
}

// One la_generate through the dispatcher; false when it did not succeed.
bool dispatch_generate(BenchShell& shell, const nlohmann::json& args) {
  std::string answer;
  CommandCall call{"la_generate", args, "main", make_responder("la_generate", [&](std::string e) { answer = e; })};
  command_dispatcher(shell, std::move(call));
  return answer.rfind("{\"ok\":true", 0) == 0;
}

// The same program and arguments as la_generate would start, run directly; its output drained.
bool run_direct(const std::vector<std::string>& argv, const fs::path& cwd) {
  ChildSpec spec;
  spec.argv = argv;
  spec.cwd = cwd.string();
  auto child = ChildProcess::start(spec);
  if (!child) return false;
  read_child_output(*child, [](std::string_view) { return true; }, [](std::string_view) {});
  return child->wait().success();
}

// The command line la_generate starts for the request, in a fresh run folder of its own.
std::vector<std::string> direct_command(const fs::path& program, const AgentRequest& request, const fs::path& data,
                                        fs::path& cwd) {
  auto run = prepare_run_folder(data, "run-", request);
  if (!run) return {};
  cwd = run->dir;
  std::vector<std::string> v = {program.string()};
  for (auto& s : agent_arguments("generate", request, *run, std::nullopt)) v.push_back(std::move(s));
  return v;
}

int write_progress(int n, const std::string& app_dir) {
  std::string buf;
  for (int i = 0; i < n; ++i) {
    buf = "{\"at\":\"2026-01-01T00:00:00Z\",\"detail\":null,\"label\":\"生成题目\",\"message\":\"第 " +
          std::to_string(i) + " 节\",\"percent\":" + std::to_string(i * 100 / n) +
          ",\"stage\":\"questions\",\"type\":\"progress\"}\n";
    if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 1;
  }
  if (!app_dir.empty()) {
    std::ofstream(fs::path(app_dir) / "data.js") << "window.BANK={};";
    std::ofstream(fs::path(app_dir) / "kb.js") << "window.KB={};";
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

struct Times {
  std::vector<double> through;  // la_generate through the dispatcher
  std::vector<double> direct;   // the same command run directly
};

// Interleaved runs of `program` for the request, through the dispatcher and directly; the first
// round warms the caches and is not counted. `events` is how many progress events each run
// through the dispatcher must relay, when that is known.
Times compare(BenchShell& shell, const fs::path& program, const AgentRequest& request, const fs::path& direct_data,
              int& failures, std::optional<size_t> events) {
  ::setenv("MIREVOL_AGENT_BIN", program.c_str(), 1);
  const nlohmann::json args = {{"topic", request.topic}, {"sources", request.sources}, {"mock", request.mock}};
  auto through = [&] {
    const size_t before = shell.events;
    const double t = seconds_now();
    if (!dispatch_generate(shell, args)) ++failures;
    const double a = seconds_now() - t;
    if (events && shell.events - before != *events) ++failures;
    return a;
  };
  auto direct = [&] {
    fs::path cwd;
    const auto command = direct_command(program, request, direct_data, cwd);
    const double t = seconds_now();
    if (!run_direct(command, cwd)) ++failures;
    return seconds_now() - t;
  };
  Times times;
  for (int i = 0; i <= kRuns; ++i) {
    // Alternate which goes first, so neither always runs on the caches the other left.
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = through();
      b = direct();
    } else {
      b = direct();
      a = through();
    }
    if (i > 0) {
      times.through.push_back(a);
      times.direct.push_back(b);
    }
  }
  return times;
}

bool report(const char* what, const Times& t, const char* ours_name, const char* ref_name, double goal) {
  const double ours = *std::min_element(t.through.begin(), t.through.end());
  const double reference = *std::min_element(t.direct.begin(), t.direct.end());
  std::string verdict;
  const bool met = bench::verdict(bench::pair_ratios(t.through, t.direct), goal, verdict);
  std::printf("%s (min/median of %d): %s %.1f/%.1f ms, %s %.1f/%.1f ms, ratio %s\n", what, kRuns, ours_name,
              ours * 1e3, median(t.through) * 1e3, ref_name, reference * 1e3, median(t.direct) * 1e3,
              verdict.c_str());
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "generate") {
    // la_generate joins every value to its option (--topic=N).
    std::string app_dir, topic;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg.rfind("--app-dir=", 0) == 0) app_dir = arg.substr(10);
      if (arg.rfind("--topic=", 0) == 0) topic = arg.substr(8);
    }
    if (topic.empty() || topic.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "agent_bridge_bench generate: --topic=N wanted\n");
      return 2;
    }
    return write_progress(std::stoi(topic), app_dir);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: agent_bridge_bench <mirevol-agent>\n");
    return 2;
  }
  bench::print_machine();
  const fs::path agent = fs::absolute(argv[1]);
  const fs::path self = fs::canonical("/proc/self/exe");
  char tmpl[] = "/tmp/bench-agent-bridge-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path notes = root / "notes.md";
  std::ofstream(notes) << markdown(kMarkdownBytes);

  BenchShell shell(root / "data");
  int failures = 0;

  // 1. generate --mock on 1 MiB.
  AgentRequest request;
  request.topic = "基准笔记";
  request.sources = {notes.string()};
  request.mock = true;
  const auto generate = compare(shell, agent, request, root / "direct", failures, std::nullopt);
  const bool generate_ok =
      report("generate --mock, 1 MiB of Markdown", generate, "la_generate", "agent alone", kGenerateGoal);

  // 2. 10,000 progress lines.
  AgentRequest relay;
  relay.topic = std::to_string(kProgressLines);
  relay.mock = true;
  const auto relayed = compare(shell, self, relay, root / "direct", failures, kProgressLines);
  const bool relay_ok =
      report("10,000 progress lines to the page", relayed, "la_generate relay", "writer alone", kRelayGoal);

  std::error_code ec;
  fs::remove_all(root, ec);
  if (failures) std::fprintf(stderr, "%d runs failed\n", failures);
  return generate_ok && relay_ok && failures == 0 ? 0 : 1;
}
