#include "cli/cli.h"

#include <array>
#include <string_view>

#include "cli/commands.h"
#include "cli/package_commands.h"
#include "base/error.h"
#include "generate/core/events.h"
#include "cli/output.h"
#include "cli/event_lines.h"
#include "cli/generate_command.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::string_view kParseHint = "运行 mirevol-agent --help 查看用法";

// Options that take a following argument whatever it begins with.
struct ShortOption {
  std::string_view flag;
  std::string_view name;
  bool takes_value;
};
constexpr std::array<ShortOption, 6> kShortOptions{{
    {"-h", "help", false},
    {"-v", "version", false},
    {"-q", "quiet", false},
    {"-f", "force", false},
    {"-t", "target", true},
    {"-o", "out", true},
}};

// --- help -------------------------------------------------------------------------------

struct HelpOption {
  std::string_view text;
  std::string_view description;  // empty: the line has no description column
};

constexpr std::array<HelpOption, 8> kInputOptions{{
    {"--topic <文字>", "学习主题（联网检索必填，用于相关性筛选）"},
    {"--source <文件/URL>", "本地输入源或网页地址，可重复；支持 md / txt / html / pdf / docx / 图片"},
    {"--text <文字>", "直接传入正文，可重复"},
    {"--url <URL>", "网页输入源，可重复（经 DeepSeek Fetch 抓取）"},
    {"--web", "开启联网检索与抓取（需配合 --topic，走 DeepSeek，按次计费）"},
    {"--pages <n>", "最多抓取页数（默认 8）"},
    {"--depth <n>", "同站跟进深度（默认 1，最大 3）"},
    {"--min-chars <n>", "正文有效字符下限（默认 400）"},
}};

constexpr std::array<HelpOption, 17> kGenerationOptions{{
    {"--out <目录>", "输出目录（默认 work）"},
    {"--slug <slug>", "包标识（默认由主题生成）"},
    {"--version <x.y.z>", "包版本（默认 1.0.0）"},
    {"--title / --subject / --category / --rights / --license / --updated / --language", ""},
    {"--exam / --year / --author / --tags a,b / --description", ""},
    {"--min-app-version <x.y.z>", ""},
    {"--per-section <n>", "每节题目数（默认 3）"},
    {"--questions <n>", "目标总题数，含案例（按节精确分配，优先于 --per-section；须大于 --cases）"},
    {"--cases <n>", "案例题数量（默认 0，最多 50，按章分配）"},
    {"--sections <n>", "最大小节数（默认 12）"},
    {"--outline <文件>", "预设目录 JSON（跳过 LLM 大纲与确认，用于「AI 调整」）"},
    {"--mock", "离线确定性生成，不调用 LLM"},
    {"--emit app", "额外产出 App 题库（data.js / kb.js）"},
    {"--app-dir <目录>", "配合 --emit app：写入目标目录"},
    {"--json-progress", "以 NDJSON 输出 progress / result / error 事件"},
    {"--force", "覆盖同 slug+version 的旧产物"},
    {"--json / --quiet", ""},
}};

constexpr std::size_t kHelpColumn = 24;

// Terminal columns of a text: East Asian wide characters take two.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char32_t c : utf8_decode(text)) {
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

template <std::size_t N>
void append_options(std::string& out, const std::array<HelpOption, N>& rows) {
  for (const HelpOption& row : rows) {
    out += "  ";
    out += row.text;
    if (!row.description.empty()) {
      std::size_t w = display_width(row.text);
      if (w < kHelpColumn) out.append(kHelpColumn - w, ' ');
      out += row.description;
    }
    out += '\n';
  }
}

std::string protocol_summary() {
  std::string s;
  auto line = [&s](std::size_t indent, std::string_view text) {
    s.append(indent, ' ');
    s += text;
    s += '\n';
  };
  line(0, "交互（interact）NDJSON 协议：");
  line(2, "agent → 上层：progress{stage,label,percent,message}");
  line(16, "outline{preview,suggest}" + std::string(25, ' ') + "大纲待确认");
  line(16, "question{qid:\"insufficient\",kind:\"insufficient\"}" + std::string(2, ' ') + "有效内容不足");
  line(16, "question{qid:\"chapter-N\",kind:\"chapter\"}" + std::string(10, ' ') + "逐章确认");
  line(16, "result{ok,paths,stats} / error{ok:false,error}");
  line(2, "上层 → agent：confirm{accepted,outline,perSection|depth,questionCount,caseCount,note}");
  line(16, "answer{qid,choice}");
  line(16, "choice：insufficient 用 continue|abort；chapter 用 ok|abort|ok-all");
  s += '\n';
  return s;
}

// --- dispatch ----------------------------------------------------------------------------

AgentResult<int> run_generate_command(const CliOptions& o, bool json, bool quiet) {
  auto summary = run_generate(o, json, quiet, nullptr);
  if (!summary) return fail(std::move(summary).error());
  return kExitOk;
}

// `interact` always speaks event lines and always exits 1 on failure, so it prints its own.
AgentResult<int> run_interact_command(const CliOptions& o, bool, bool) {
  InteractiveHooks hooks;
  auto summary = run_generate(o, /*json=*/false, /*quiet=*/true, &hooks);
  if (!summary) {
    emit_event_line(error_event(summary.error()));
    return kExitFailure;
  }
  emit_event_line(interact_result_event(summary.value()));
  return kExitOk;
}

AgentResult<int> show_version(const CliOptions&, bool, bool) {
  out_write(version_line());
  return kExitOk;
}

AgentResult<int> show_help(const CliOptions&, bool, bool) {
  out_write(help_text());
  return kExitOk;
}

// In the order help and the unknown-command hint list them.
constexpr std::array<Command, 9> kCommands{{
    {"generate", "--topic \"主题\" [输入源] [选项]", true, run_generate_command},
    {"interact", "--topic \"主题\" [输入源] [选项]", true, run_interact_command},
    {"verify", "<目录|ZIP> [--strict] [--json]", true, cmd_verify},
    {"unpack", "<ZIP> --out <目录> [--force]", true, cmd_unpack},
    {"bundle", "<包1> <包2> ... [--name 名称] [--version 1.0.0]", true, cmd_bundle},
    {"extract", "--source <文件> [--json]", true, cmd_extract},
    {"doctor", "[--json]", true, cmd_doctor},
    {"version", "", true, show_version},
    {"help", "", false, show_help},
}};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

std::string usage_lines() {
  std::string s;
  for (const Command& c : kCommands)
    if (!c.usage.empty()) s += "  mirevol-agent " + std::string(c.name) + " " + std::string(c.usage) + "\n";
  return s;
}

std::string unknown_command_hint() {
  std::string s = "可用命令：";
  std::string_view separator;
  for (const Command& c : kCommands) {
    if (!c.in_unknown_hint) continue;
    s += separator;
    s += c.name;
    separator = " / ";
  }
  return s;
}

// The command a command line runs: -v and -h win over what is named, and -v only beside
// `version` or no command at all; nothing named shows help.
std::string_view chosen_command(const CliOptions& o) {
  if (opt_flag(o, "version") && (o.command == "version" || o.command.empty())) return "version";
  if (opt_flag(o, "help") || o.command.empty()) return "help";
  return o.command;
}

void print_failure(const AgentError& e, const CliOptions& o, bool json) {
  if (json) {
    JsonValue doc = JsonValue::object();
    json_set(doc, "ok", false);
    json_set(doc, "error", error_to_json(e));
    out_write(json_to_string_pretty(doc) + "\n");
  } else if (opt_flag(o, "json-progress")) {
    emit_event_line(error_event(e));
  } else {
    err_write(error_to_text(e));
  }
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

Result<CliOptions, std::string> parse_args(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!utf8_valid(args[i])) return fail("第 " + std::to_string(i + 1) + " 个参数不是合法 UTF-8");

  CliOptions o;
  bool terminated = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (terminated) {
      o.positional.push_back(arg);
    } else if (arg == "--") {
      terminated = true;
    } else if (std::string_view(arg).starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      std::string name, value;
      if (auto eq = body.find('='); eq != std::string_view::npos) {
        name = body.substr(0, eq);
        value = body.substr(eq + 1);
      } else {
        name = body;
        if (i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("-")) {
          value = args[++i];
        } else {
          value = "true";
        }
      }
      if (name.empty()) return fail(std::string("非法参数 --"));
      o.options[name].push_back(std::move(value));
    } else if (arg.size() > 1 && arg[0] == '-') {
      const ShortOption* match = nullptr;
      for (const auto& s : kShortOptions)
        if (s.flag == arg) match = &s;
      if (!match) return fail("未知参数 " + arg);
      std::string value = "true";
      if (match->takes_value) {
        if (i + 1 >= args.size()) return fail("参数 " + arg + " 缺少值");
        value = args[++i];
      }
      o.options[std::string(match->name)].push_back(std::move(value));
    } else if (o.command.empty()) {
      o.command = arg;  // an empty argument leaves it empty: it is dropped
    } else {
      o.positional.push_back(arg);
    }
  }
  return o;
}

std::string version_line() { return std::string("mirevol-agent ") + kAgentVersion + " (c++, single-binary)\n"; }

std::string help_text() {
  std::string s = std::string("mirevol-agent ") + kAgentVersion + " — 学习库生成 Agent（C++ 单二进制）\n";
  s += "\n用法：\n";
  s += usage_lines();
  s += "\n输入源：\n";
  append_options(s, kInputOptions);
  s += "\n生成选项：\n";
  append_options(s, kGenerationOptions);
  s += "\n环境变量（与 Node 版一致）：\n";
  s += "  DEEPSEEK_API_KEY / DEEPSEEK_BASE_URL / DEEPSEEK_MODEL\n";
  s += "  DEEPSEEK_TIMEOUT_MS / DEEPSEEK_RETRIES / MIREVOL_LLM_CONCURRENCY\n";
  s += "  LA_MAX_PAGES / LA_MAX_DEPTH / LA_MIN_CONTENT_CHARS / LA_CRAWL_TIMEOUT_MS\n";
  s += "  LA_OCR_LANGS / LA_OCR_CACHE_DIR（图片 OCR 语言与缓存目录）\n";
  s += "\n联网搜索与网页抓取由 DeepSeek Search/Fetch API 提供，需 DEEPSEEK_API_KEY，按次计费。\n";
  s += "\n说明：单个可执行文件，HTTPS 经系统的 libcurl 与 OpenSSL 建立连接，使用系统根证书。\n";
  s += "产物格式与 Node 版互通（plexa-pack/v1）。PDF / DOCX 内置解析；图片 OCR\n";
  s += "优先使用 macOS Vision（首次自动编译缓存），否则回退 tesseract。\n";
  s += "\n";
  s += protocol_summary();
  return s;
}

int run_cli(const std::vector<std::string>& args) {
  auto parsed = parse_args(args);
  if (!parsed) {
    // Always the text form: without parsed options there is no --json to honour.
    AgentError e = error_new(ErrorCode::Usage, std::move(parsed).error(), std::string(kParseHint));
    err_write(error_to_text(e));
    return error_exit_status(e);
  }
  const CliOptions& o = parsed.value();
  bool json = opt_flag(o, "json");
  bool quiet = opt_flag(o, "quiet");

  const Command* command = find_command(chosen_command(o));
  if (!command) {
    AgentError unknown = error_new(ErrorCode::Usage, "未知命令：" + o.command, unknown_command_hint());
    print_failure(unknown, o, json);
    return error_exit_status(unknown);
  }
  auto status = command->handler(o, json, quiet);
  if (status) return status.value();
  print_failure(status.error(), o, json);
  return error_exit_status(status.error());
}

int cli_main(int argc, char** argv) {
  output_init();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_cli(args);
}

}  // namespace la
