#include <algorithm>
#include <cmath>
#include <set>

#include "package/collection.h"
#include "cli/package_commands.h"
#include "package/pack.h"
#include "cli/output.h"
#include "base/files.h"
#include "base/util.h"
#include "package/verify.h"
#include "archive/zip.h"

namespace la {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFindingsInDetails = 8;

std::optional<std::string> target_of(const CliOptions& o) {
  if (!o.positional.empty()) return o.positional.front();
  return opt_last(o, "target");
}

void print_json(const JsonValue& doc) { out_write(json_to_string_pretty(doc) + "\n"); }

// The integer part of a numeric member, 0 when it is missing or not a number.
double count_member(const JsonValue* counts, std::string_view key) {
  const JsonValue* v = counts ? json_get(*counts, key) : nullptr;
  if (!v || !v->is_number() || !std::isfinite(v->as_number())) return 0;
  return std::trunc(v->as_number());
}

bool folder_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

bool valid_collection_name(std::string_view name) {
  if (name.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

JsonValue findings_json(const std::vector<Finding>& findings) {
  JsonValue list = JsonValue::array();
  for (std::size_t i = 0; i < findings.size() && i < kFindingsInDetails; ++i) list.push(finding_to_json(findings[i]));
  return list;
}

struct GatheredPack {
  std::vector<ZipEntry> files;  // names relative to the package root
  std::uint64_t bytes = 0;
};

AgentResult<GatheredPack> gather_pack_files(const fs::path& path) {
  GatheredPack g;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // The package reader keeps regular files only, so no link leads out of the package. The
    // archive entries own their bytes, so each file is copied once from the loaded folder.
    auto loaded = read_package(path);
    if (!loaded) return fail(std::move(loaded).error());
    for (const auto& [name, bytes] : loaded->files) {
      g.bytes += bytes.size();
      g.files.push_back({name, std::string(bytes.view())});
    }
    return g;
  }
  auto bytes = read_file(path, {.regular_only = true});
  if (!bytes) return fail(error_coded(ErrorCode::PathNotFound, "读取失败：" + read_error_text(bytes.error())));
  g.bytes = bytes->size();
  auto entries = read_zip(*bytes);
  if (!entries) return fail(error_coded(ErrorCode::PackageInvalid, "无法读取 ZIP：" + entries.error()));
  for (ZipEntry& e : entries.value()) {
    std::size_t slash = e.name.find('/');
    if (slash == std::string::npos || slash + 1 == e.name.size()) continue;
    g.files.push_back({e.name.substr(slash + 1), std::move(e.data)});
  }
  return g;
}

}  // namespace

AgentResult<int> cmd_verify(const CliOptions& o, bool json, bool quiet) {
  auto target = target_of(o);
  if (!target) return fail(error_coded(ErrorCode::Usage, "verify 需要指定目录或 ZIP"));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*target, ec))) return fail(error_coded(ErrorCode::PathNotFound, "目标不存在：" + *target));

  VerifyOptions options{opt_last(o, "app-version").value_or(""), opt_flag(o, "strict")};
  VerifyReport report = is_collection(*target) ? verify_collection(*target, options)
                                               : verify_package_path(*target, options);
  if (json) print_json(report_to_json(report));
  else if (!quiet) out_write(report_to_text(report, options.strict));
  return report.ok ? kExitOk : kExitFailure;
}

AgentResult<int> cmd_unpack(const CliOptions& o, bool json, bool quiet) {
  auto target = target_of(o);
  if (!target) return fail(error_coded(ErrorCode::Usage, "unpack 需要指定 ZIP"));
  auto out = opt_last(o, "out");
  if (!out) return fail(error_coded(ErrorCode::Usage, "unpack 需要 --out 目录"));
  bool force = opt_flag(o, "force");

  std::error_code ec;
  if (!fs::exists(*target, ec)) return fail(error_coded(ErrorCode::PathNotFound, "ZIP 不存在：" + *target));
  auto bytes = read_regular_file(*target);
  if (!bytes) return fail(error_read("读取 ZIP 失败 " + *target, bytes.error()));
  auto entries = read_zip(*bytes);
  if (!entries) return fail(error_coded(ErrorCode::PackageInvalid, "无法读取 ZIP：" + entries.error()));

  std::vector<std::string> roots = distinct_zip_roots(*entries);
  if (roots.size() != 1) return fail(error_coded(ErrorCode::PackageInvalid, "ZIP 内应只有一个根目录，实际：" + join_strings(roots, ", ")));
  if (fs::exists(*out, ec) && !force && folder_has_entries(*out))
    return fail(error_new(ErrorCode::AlreadyExists, "输出目录已存在且非空：" + *out, "加 --force 覆盖，或换一个 --out"));

  std::size_t written = 0;
  for (const ZipEntry& e : entries.value()) {
    if (!e.name.empty() && e.name.back() == '/') continue;
    if (e.name.find("..") != std::string::npos) continue;
    if (e.name.find_first_not_of('/') == std::string::npos) continue;
    AgentStatus w = write_file_below(*out, e.name, e.data, 0644);
    if (!w) return fail(std::move(w).error());
    ++written;
  }

  if (json) {
    JsonValue doc = JsonValue::object();
    json_set(doc, "ok", true);
    json_set(doc, "out", *out);
    json_set(doc, "files", JsonValue(static_cast<double>(written)));
    print_json(doc);
  } else if (!quiet) {
    out_write("OK 已解包 " + std::to_string(written) + " 个文件到 " + *out + "\n");
  }
  return kExitOk;
}

AgentResult<int> cmd_bundle(const CliOptions& o, bool json, bool quiet) {
  if (o.positional.empty()) return fail(error_coded(ErrorCode::Usage, "bundle 至少需要一个学习库包（目录或 ZIP）"));
  std::string name = opt_last(o, "name").value_or("mirevol-collection");
  if (!valid_collection_name(name))
    return fail(error_coded(ErrorCode::Usage, "合集名 \"" + name + "\" 只能包含小写字母、数字、点、下划线与连字符"));
  std::string version = opt_last(o, "version").value_or("1.0.0");
  if (!valid_version(version)) return fail(error_coded(ErrorCode::Usage, "合集版本 \"" + version + "\" 必须是 x.y.z"));
  const std::string folder = name + "-" + version;
  bool force = opt_flag(o, "force");

  std::vector<ZipEntry> entries;
  std::set<std::string> seen;
  JsonValue pack_list = JsonValue::array();
  double chapters = 0, sections = 0, questions = 0, resources = 0;
  for (const std::string& path : o.positional) {
    VerifyReport report = verify_package_path(path, VerifyOptions{"", true});
    if (!report.ok) {
      JsonValue details = JsonValue::object();
      json_set(details, "errors", findings_json(report.errors));
      json_set(details, "warnings", findings_json(report.warnings));
      return fail(error_with_details(error_coded(ErrorCode::PackageInvalid, "学习库包未通过严格校验：" + path), std::move(details)));
    }
    const JsonValue manifest = report.manifest.value_or(JsonValue::object());
    std::string slug = json_text(manifest, "slug"), pack_version = json_text(manifest, "version");
    std::string key = slug + "-" + pack_version;
    if (!seen.insert(key).second) return fail(error_coded(ErrorCode::Usage, "合集内出现重复学习库：" + key));

    auto gathered = gather_pack_files(path);
    if (!gathered) return fail(std::move(gathered).error());
    for (ZipEntry& f : gathered->files) entries.push_back({folder + "/" + key + "/" + f.name, std::move(f.data)});

    const JsonValue* counts = json_get(manifest, "counts");
    chapters += count_member(counts, "chapters");
    sections += count_member(counts, "sections");
    questions += count_member(counts, "questions");
    resources += count_member(counts, "resources");

    JsonValue pack = JsonValue::object();
    json_set(pack, "slug", slug);
    json_set(pack, "version", pack_version);
    json_set(pack, "title", json_text(manifest, "title"));
    json_set(pack, "subject", json_text(manifest, "subject"));
    json_set(pack, "path", key);
    json_set(pack, "counts", counts ? *counts : JsonValue());
    const JsonValue* content = json_get(manifest, "content");
    json_set(pack, "fingerprint", content ? json_text(*content, "fingerprint") : "");
    json_set(pack, "bytes", JsonValue(static_cast<double>(gathered->bytes)));
    pack_list.push(std::move(pack));
  }

  JsonValue counts = JsonValue::object();
  json_set(counts, "packs", JsonValue(static_cast<double>(pack_list.as_array().size())));
  json_set(counts, "chapters", JsonValue(chapters));
  json_set(counts, "sections", JsonValue(sections));
  json_set(counts, "questions", JsonValue(questions));
  json_set(counts, "resources", JsonValue(resources));
  std::string title = opt_last(o, "title").value_or("");
  JsonValue manifest = JsonValue::object();
  json_set(manifest, "format", kCollectionFormat);
  json_set(manifest, "name", name);
  json_set(manifest, "version", version);
  json_set(manifest, "title", title.empty() ? name : title);
  json_set(manifest, "createdAt", now_iso());
  json_set(manifest, "generator", "mirevol-agent");
  json_set(manifest, "counts", std::move(counts));
  json_set(manifest, "packs", std::move(pack_list));
  entries.push_back({folder + "/collection.json", json_to_string_pretty(manifest) + "\n"});
  std::stable_sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });

  fs::path zip_path = opt_last(o, "out-file")
                          ? fs::path(*opt_last(o, "out-file"))
                          : fs::path(opt_last(o, "out").value_or(".")) / (folder + ".zip");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(zip_path, ec)) && !force)
    return fail(error_coded(ErrorCode::AlreadyExists, "合集已存在：" + path_text(zip_path)));
  if (zip_path.has_parent_path()) {
    AgentStatus made = ensure_dir(zip_path.parent_path());
    if (!made) return fail(std::move(made).error());
  }
  auto archive = write_zip(entries);
  if (!archive) return fail(error_coded(ErrorCode::PackageInvalid, archive.error()));
  AgentStatus written = write_file(zip_path, *archive, 0644);
  if (!written) return fail(std::move(written).error());

  if (json) {
    JsonValue doc = JsonValue::object();
    json_set(doc, "ok", true);
    json_set(doc, "zip", path_text(zip_path));
    json_set(doc, "root", folder);
    json_set(doc, "collection", manifest);
    print_json(doc);
  } else if (!quiet) {
    std::string text = "OK 已生成合集：" + path_text(zip_path) + "\n";
    const JsonValue* c = json_get(manifest, "counts");
    text += "  " + std::to_string(static_cast<long long>(count_member(c, "packs"))) + " 个学习库、" + counts_summary(*c) + "\n";
    out_write(text);
  }
  return kExitOk;
}

}  // namespace la
