#include "cli/generate_options.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "base/utf8.h"
#include "base/util.h"
#include "generate/core/defaults.h"
#include "library/image_links.h"

namespace la {
namespace {

constexpr std::size_t kMaxTitleChars = 80;  // the manifest's limit

// A number option as given (untrimmed); a text that does not parse leaves the default.
std::optional<std::uint64_t> number_option(const CliOptions& o, std::string_view name) {
  auto v = opt_last(o, name);
  return v ? parse_u64(*v) : std::nullopt;
}

std::optional<std::string> non_blank(const CliOptions& o, std::string_view name) {
  auto v = opt_last(o, name);
  if (!v || trim(*v).empty()) return std::nullopt;
  return v;
}

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view piece = trim(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
    if (!piece.empty()) tags.emplace_back(piece);
    if (comma == std::string_view::npos) return tags;
    pos = comma + 1;
  }
}

// The metadata options the manifest would refuse, refused before any source is read or any
// model call is made: the package written with them would fail its own verification.
AgentStatus check_metadata_options(const CliOptions& o) {
  struct Rule {
    std::string_view option;
    bool blank_means_default;  // a blank value takes the default instead of being written
    bool (*valid)(std::string_view);
    std::string_view form;
  };
  static constexpr Rule kRules[] = {
      {"slug", true, valid_slug, "必须为 2–63 位小写字母/数字/连字符"},
      {"version", true, valid_version, "必须为 x.y.z"},
      {"title", true, [](std::string_view t) { return utf8_count(t) <= kMaxTitleChars; }, "不能超过 80 字"},
      {"rights", false, valid_manifest_rights, "必须为 original / authorized / public"},
      {"license", false, valid_manifest_license,
       "必须为 CC0-1.0 / CC-BY-4.0 / CC-BY-SA-4.0 / CC-BY-NC-4.0 / CC-BY-NC-SA-4.0 / All-Rights-Reserved"},
      {"updated", true, valid_manifest_date, "必须为 YYYY-MM-DD"},
      {"language", false, valid_manifest_language, "必须为 zh-CN 形式"},
      {"min-app-version", false, valid_version, "必须为 x.y.z"},
  };
  for (const Rule& rule : kRules) {
    const auto value = rule.blank_means_default ? non_blank(o, rule.option) : opt_last(o, rule.option);
    if (value && !rule.valid(*value))
      return fail(error_coded(ErrorCode::Usage, "--" + std::string(rule.option) + " 不合法：" + *value + "（" +
                                                    std::string(rule.form) + "）"));
  }
  return ok_status();
}

}  // namespace

AgentResult<GenerateOptions> read_generate_options(const CliOptions& o) {
  if (auto meta = check_metadata_options(o); !meta) return fail(std::move(meta).error());
  GenerateOptions g;
  AgentSettings& s = g.settings;
  s = load_settings();
  if (auto out = non_blank(o, "out")) s.out_dir = *out;
  if (auto pages = number_option(o, "pages")) s.max_pages = std::clamp<std::uint64_t>(*pages, 1, kMaxPages);
  if (auto depth = number_option(o, "depth")) s.max_depth = std::min(*depth, kMaxDepth);
  if (auto min_chars = number_option(o, "min-chars")) s.min_content_chars = *min_chars;

  g.json_progress = opt_flag(o, "json-progress");
  RunInputs& in = g.inputs;
  in.emit_app = opt_last(o, "emit") == "app";
  if (auto app_dir = non_blank(o, "app-dir"); app_dir && in.emit_app) in.app_dir = std::filesystem::path(*app_dir);
  in.outline_path = opt_last(o, "outline");
  in.sources = opt_values(o, "source");
  in.texts = opt_values(o, "text");

  GenerateRequest& r = g.request;
  r.web_seeds = opt_values(o, "url");
  for (std::string& seed : opt_values(o, "seed")) r.web_seeds.push_back(std::move(seed));
  r.per_section = std::max<std::uint64_t>(number_option(o, "per-section").value_or(s.questions_per_section), 1);
  if (auto total = number_option(o, "questions"); total && *total != 0) r.question_total = total;
  r.case_total = std::min(number_option(o, "cases").value_or(kDefaultCaseTotal), kMaxCases);
  r.max_sections = std::clamp(number_option(o, "sections").value_or(s.max_sections), kMinSections, kMaxSections);
  r.max_pages = s.max_pages;
  r.max_depth = s.max_depth;

  r.topic = opt_last(o, "topic").value_or("");
  r.web = opt_flag(o, "web");
  r.mock = opt_flag(o, "mock");
  return g;
}

PackageMeta package_meta(const CliOptions& o, const LibraryRecord& library, std::string_view mode,
                         const AgentSettings& settings) {
  // The texts lose image references first: the package holds no image of a topic or an
  // option, and a text left blank by that takes the fallback as a blank option does.
  auto readable = [](std::string_view text) { return drop_unregistered_image_refs(text, {}); };
  auto or_else = [](std::string text, const std::string& fallback) { return trim(text).empty() ? fallback : text; };
  // "Given" options win even when empty; the others only with some text.
  auto given_or = [&](std::string_view name, std::string fallback) { return opt_last(o, name).value_or(std::move(fallback)); };
  auto text_or = [&](std::string_view name, std::string fallback) {
    return or_else(readable(non_blank(o, name).value_or("")), fallback);
  };
  PackageMeta m;
  m.slug = text_or("slug", slugify(readable(library.title), "study"));
  m.version = text_or("version", std::string(kDefaultPackageVersion));
  // What the library brings is fitted to the manifest's rules: a title of 1 to 80 characters
  // (a long topic becomes the title of an offline outline), a subject and a category not empty.
  // A value of spaces counts as empty here, as --title's does.
  m.title = text_or("title", or_else(truncate_chars(readable(library.title), kMaxTitleChars), "学习库"));
  m.subject = text_or("subject", or_else(readable(library.subject), m.title));
  m.category = text_or("category", or_else(readable(library.category), m.subject));
  m.rights = given_or("rights", "original");
  m.license = given_or("license", "CC-BY-NC-4.0");
  m.updated = text_or("updated", today_date());
  m.language = given_or("language", "zh-CN");
  m.exam = readable(given_or("exam", ""));
  m.year = given_or("year", "");
  m.author = text_or("author", "Mirevol Learning Agent");
  if (auto tags = opt_last(o, "tags")) m.tags = split_tags(readable(*tags));
  if (m.tags.empty()) m.tags = {m.subject};
  // Strict verification wants a description; the manifest has one only when it is not empty.
  m.description = text_or("description", or_else(readable(library.description), "围绕「" + m.title + "」整理的学习库。"));
  m.min_app_version = given_or("min-app-version", settings.min_app_version);
  m.generator = mode == "mock" ? "mirevol-agent/mock" : "mirevol-agent/llm";
  m.generator_version = kAgentVersion;  // the generator is this program
  return m;
}

}  // namespace la
