/*
 * Carries out the three package commands: checking a package or collection, unpacking a ZIP, and
 * joining several packs into one collection ZIP. Verifying and unpacking check their arguments,
 * call the package library once and print the outcome. Bundling works in steps around a shared
 * Bundle: the request is read, each pack is verified and its files and counts are added, the
 * collection manifest is built from the totals, and only then is the archive written and reported.
 * Everything stays in memory until that write, so a refused pack leaves no partial collection
 * behind.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "package/collection.h"
#include "cli/package_commands.h"
#include "package/pack.h"
#include "cli/output.h"
#include "base/files.h"
#include "base/util.h"
#include "package/unpack.h"
#include "library/package_meta.h"
#include "package/verify.h"
#include "archive/zip.h"

namespace la {
namespace fs = std::filesystem;

namespace {

// The cap applies to errors and warnings separately: 20 errors and 3 warnings are reported as 8
// and 3.
constexpr std::size_t kFindingsInDetails = 8;

// A positional argument wins over --target, and positionals after the first are ignored here.
std::optional<std::string> target_of(const CliOptions& o) {
  if (!o.positional.empty()) return o.positional.front();
  return opt_last(o, "target");
}

void print_json(const JsonValue& doc) { out_write(json_to_string_pretty(doc) + "\n"); }

// The integer part of a numeric member, 0 when it is missing or not a number.
double count_member(const JsonValue* counts, std::string_view key) {
  // Infinite and NaN values also count as 0, so one bad member can't spoil a running total; 12.7
  // counts as 12.
  const JsonValue* v = counts ? json_get(*counts, key) : nullptr;
  if (!v || !v->is_number() || !std::isfinite(v->as_number())) return 0;
  return std::trunc(v->as_number());
}

// The name becomes part of a folder and a file name, so it holds no slash and can't begin with a
// dot or hyphen: "math.v2" passes, ".math" doesn't.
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

// Both branches yield names relative to the package root, so a folder and a ZIP of the same pack
// bundle alike. The byte count differs in meaning, though: the sum of the file sizes for a folder,
// the size of the archive itself for a ZIP.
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
    // Cuts the archive's top folder off: "math-1.0.0/manifest.json" becomes "manifest.json".
    // Entries outside any folder and the bare "math-1.0.0/" entry have no name left and are passed
    // over.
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
  // The status of the path itself is taken, not of what a link points to, so a dangling link gets
  // past this check and is left to the verifier.
  if (!fs::exists(fs::symlink_status(*target, ec))) return fail(error_coded(ErrorCode::PathNotFound, "目标不存在：" + *target));

  VerifyOptions options{opt_last(o, "app-version").value_or(""), opt_flag(o, "strict")};
  VerifyReport report = is_collection(*target) ? verify_collection(*target, options)
                                               : verify_package_path(*target, options);
  if (json) print_json(report_to_json(report));
  else if (!quiet) out_write(report_to_text(report, options.strict));
  // A package that fails verification is still a finished command: the report has been printed, so
  // this is an exit status and not an error to print.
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
  auto unpacked = unpack_zip(*target, *out, force);
  if (!unpacked) return fail(std::move(unpacked).error());
  // The value is the number of files written, which both output forms report.
  const std::size_t written = *unpacked;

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

namespace {

// What `bundle` is asked for; the folder inside the ZIP is named "<name>-<version>".
struct BundleRequest {
  std::string name, version, title, folder;
  fs::path zip_path;
  bool force = false;
};

// The collection as the packs are added, in command-line order.
struct Bundle {
  std::vector<ZipEntry> entries;
  std::set<std::string> keys;  // "<slug>-<version>" of each pack
  JsonValue packs = JsonValue::array();
  double chapters = 0, sections = 0, questions = 0, resources = 0;
};

AgentResult<BundleRequest> read_bundle_request(const CliOptions& o) {
  if (o.positional.empty()) return fail(error_coded(ErrorCode::Usage, "bundle 至少需要一个学习库包（目录或 ZIP）"));
  BundleRequest r;
  r.name = opt_last(o, "name").value_or("mirevol-collection");
  if (!valid_collection_name(r.name))
    return fail(error_coded(ErrorCode::Usage, "合集名 \"" + r.name + "\" 只能包含小写字母、数字、点、下划线与连字符"));
  r.version = opt_last(o, "version").value_or(std::string(kDefaultPackageVersion));
  if (!valid_version(r.version)) return fail(error_coded(ErrorCode::Usage, "合集版本 \"" + r.version + "\" 必须是 x.y.z"));
  r.folder = r.name + "-" + r.version;
  r.force = opt_flag(o, "force");
  r.title = opt_last(o, "title").value_or("");
  // --out-file names the ZIP itself and overrides --out, which names only its folder. With --name
  // demo --version 1.2.0 --out dist the path is dist/demo-1.2.0.zip.
  r.zip_path = opt_last(o, "out-file") ? fs::path(*opt_last(o, "out-file"))
                                       : fs::path(opt_last(o, "out").value_or(".")) / (r.folder + ".zip");
  return r;
}

// The collection's entry of one pack.
JsonValue pack_entry(const JsonValue& manifest, const std::string& key, const JsonValue* counts, std::uint64_t bytes) {
  JsonValue pack = JsonValue::object();
  json_set(pack, "slug", json_text(manifest, "slug"));
  json_set(pack, "version", json_text(manifest, "version"));
  json_set(pack, "title", json_text(manifest, "title"));
  json_set(pack, "subject", json_text(manifest, "subject"));
  json_set(pack, "path", key);
  // A manifest without counts gets a default JSON value here, while the totals take it as zeros.
  json_set(pack, "counts", counts ? *counts : JsonValue());
  const JsonValue* content = json_get(manifest, "content");
  json_set(pack, "fingerprint", content ? json_text(*content, "fingerprint") : "");
  json_set(pack, "bytes", JsonValue(static_cast<double>(bytes)));
  return pack;
}

// A pack that passes strict verification, once: its files under "<folder>/<key>/", its counts
// added, its entry listed.
AgentStatus add_pack(Bundle& bundle, const std::string& path, const std::string& folder) {
  // Strict mode is fixed here, whatever the command line says, and no app version is given to
  // check against.
  VerifyReport report = verify_package_path(path, VerifyOptions{"", true});
  if (!report.ok) {
    JsonValue details = JsonValue::object();
    json_set(details, "errors", findings_json(report.errors));
    json_set(details, "warnings", findings_json(report.warnings));
    return fail(error_with_details(error_coded(ErrorCode::PackageInvalid, "学习库包未通过严格校验：" + path), std::move(details)));
  }
  const JsonValue manifest = report.manifest.value_or(JsonValue::object());
  const std::string key = json_text(manifest, "slug") + "-" + json_text(manifest, "version");
  // Only the same slug with the same version is a duplicate; two versions of one library can share
  // a collection, since their folders differ.
  if (!bundle.keys.insert(key).second) return fail(error_coded(ErrorCode::Usage, "合集内出现重复学习库：" + key));

  auto gathered = gather_pack_files(path);
  if (!gathered) return fail(std::move(gathered).error());
  // The file "manifest.json" of pack math-2.1.0 in collection all-1.0.0 lands at
  // "all-1.0.0/math-2.1.0/manifest.json". The data is moved, so gathered keeps only its byte count
  // for the entry below.
  for (ZipEntry& f : gathered->files) bundle.entries.push_back({folder + "/" + key + "/" + f.name, std::move(f.data)});

  const JsonValue* counts = json_get(manifest, "counts");
  bundle.chapters += count_member(counts, "chapters");
  bundle.sections += count_member(counts, "sections");
  bundle.questions += count_member(counts, "questions");
  bundle.resources += count_member(counts, "resources");
  bundle.packs.push(pack_entry(manifest, key, counts, gathered->bytes));
  return ok_status();
}

// collection.json, the packs' list handed over.
JsonValue collection_manifest(const BundleRequest& r, Bundle& bundle) {
  JsonValue counts = JsonValue::object();
  // The packs are counted before the list is moved into the manifest at the end; after that move
  // bundle.packs must not be read.
  json_set(counts, "packs", JsonValue(static_cast<double>(bundle.packs.as_array().size())));
  json_set(counts, "chapters", JsonValue(bundle.chapters));
  json_set(counts, "sections", JsonValue(bundle.sections));
  json_set(counts, "questions", JsonValue(bundle.questions));
  json_set(counts, "resources", JsonValue(bundle.resources));
  JsonValue manifest = JsonValue::object();
  json_set(manifest, "format", kCollectionFormat);
  json_set(manifest, "name", r.name);
  json_set(manifest, "version", r.version);
  json_set(manifest, "title", r.title.empty() ? r.name : r.title);
  json_set(manifest, "createdAt", now_iso());
  json_set(manifest, "generator", "mirevol-agent");
  json_set(manifest, "counts", std::move(counts));
  json_set(manifest, "packs", std::move(bundle.packs));
  return manifest;
}

// The entries in name order as one ZIP; an existing file is replaced only with --force.
AgentStatus write_bundle(const BundleRequest& r, std::vector<ZipEntry>& entries) {
  // Sorting makes the entry order independent of the order in which the packs were named on the
  // command line.
  std::stable_sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  std::error_code ec;
  // A link at the target path counts as existing even when it points nowhere, so it too needs
  // --force.
  if (fs::exists(fs::symlink_status(r.zip_path, ec)) && !r.force)
    return fail(error_coded(ErrorCode::AlreadyExists, "合集已存在：" + path_text(r.zip_path)));
  // A bare file name such as "all.zip" has no parent part, so there is no folder to make.
  if (r.zip_path.has_parent_path()) {
    AgentStatus made = ensure_dir(r.zip_path.parent_path());
    if (!made) return made;
  }
  auto archive = write_zip(entries);
  if (!archive) return fail(error_coded(ErrorCode::PackageInvalid, archive.error()));
  return write_file(r.zip_path, *archive, 0644);
}

void print_bundle(const BundleRequest& r, const JsonValue& manifest, bool json, bool quiet) {
  if (json) {
    JsonValue doc = JsonValue::object();
    json_set(doc, "ok", true);
    json_set(doc, "zip", path_text(r.zip_path));
    json_set(doc, "root", r.folder);
    json_set(doc, "collection", manifest);
    print_json(doc);
  } else if (!quiet) {
    std::string text = "OK 已生成合集：" + path_text(r.zip_path) + "\n";
    // The manifest comes from collection_manifest, which sets counts each time, so the pointer can
    // be dereferenced below.
    const JsonValue* c = json_get(manifest, "counts");
    text += "  " + std::to_string(static_cast<long long>(count_member(c, "packs"))) + " 个学习库、" + counts_summary(*c) + "\n";
    out_write(text);
  }
}

}  // namespace

AgentResult<int> cmd_bundle(const CliOptions& o, bool json, bool quiet) {
  auto request = read_bundle_request(o);
  if (!request) return fail(std::move(request).error());
  Bundle bundle;
  // Packs are added in command-line order, and the first one refused ends the command.
  for (const std::string& path : o.positional)
    if (auto added = add_pack(bundle, path, request->folder); !added) return fail(std::move(added).error());
  const JsonValue manifest = collection_manifest(*request, bundle);
  // Added after the packs because its totals depend on them; write_bundle then sorts it in among
  // their files.
  bundle.entries.push_back({request->folder + "/collection.json", json_to_string_pretty(manifest) + "\n"});
  if (auto written = write_bundle(*request, bundle.entries); !written) return fail(std::move(written).error());
  print_bundle(*request, manifest, json, quiet);
  return kExitOk;
}

}  // namespace la
