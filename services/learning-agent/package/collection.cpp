#include "package/collection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/util.h"
#include "archive/zip.h"
#include "package/zip_file.h"

namespace la {
namespace fs = std::filesystem;

namespace {

Finding error_at(std::string code, std::string path, std::string message) {
  return Finding{std::move(code), std::move(path), std::move(message), std::nullopt};
}

VerifyReport finish(VerifyReport report, const VerifyOptions& options) {
  report.ok = report.errors.empty() && (!options.strict || report.warnings.empty());
  return report;
}

std::string manifest_fingerprint(const JsonValue& manifest) {
  const JsonValue* content = json_get(manifest, "content");
  return content ? json_text(*content, "fingerprint") : "";
}

// The parsed collection.json, or nothing when it is missing or no JSON (E120); a wrong format
// is an error that still lets the packs be checked.
std::optional<JsonValue> read_manifest(const LoadedPackage& collection, std::vector<Finding>& errors) {
  auto manifest_file = collection.files.find("collection.json");
  if (manifest_file == collection.files.end()) {
    errors.push_back(error_at("E120", collection.root_name + "/collection.json", "缺少合集清单 collection.json"));
    return std::nullopt;
  }
  auto parsed = json_parse(manifest_file->second.view());
  if (!parsed) {
    errors.push_back(error_at("E120", "collection.json", "不是合法 JSON：" + parsed.error()));
    return std::nullopt;
  }
  if (json_as_str(json_get(parsed.value(), "format")) != std::string(kCollectionFormat))
    errors.push_back(error_at("E120", "collection.json", "format 必须为 plexa-collection/v1"));
  return std::move(parsed.value());
}

// The manifest's pack entries, or nothing when there are none (E121).
const JsonArray* listed_packs(const JsonValue& manifest, std::vector<Finding>& errors) {
  const JsonValue* packs = json_get(manifest, "packs");
  if (!packs || !packs->is_array() || packs->as_array().empty()) {
    errors.push_back(error_at("E121", "collection.json", "packs 不能为空"));
    return nullptr;
  }
  return &packs->as_array();
}

// The folder of a listed pack: its path, else "{slug}-{version}".
std::string pack_folder(const JsonValue& entry) {
  const JsonValue* path_member = json_get(entry, "path");
  return path_member && path_member->is_string() ? std::string(path_member->as_string())
                                                 : json_text(entry, "slug") + "-" + json_text(entry, "version");
}

// The files below folder/ as a package of their own.
LoadedPackage pack_in(const LoadedPackage& collection, const std::string& folder) {
  const std::string prefix = folder + "/";
  LoadedPackage pack;
  pack.root_name = folder;
  pack.source_path = collection.source_path + ":" + folder;
  // The pack's files share the collection's buffers rather than copying them.
  for (const auto& [key, bytes] : collection.files)
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
      pack.files.emplace(key.substr(prefix.size()), bytes);
  return pack;
}

void add_pack_findings(std::vector<Finding>& to, const std::vector<Finding>& findings, const std::string& folder) {
  for (const Finding& f : findings) to.push_back(Finding{f.code, folder + "/" + f.path, f.message, f.inner_code});
}

// E123 when the pack is not the one the collection lists: another slug or version, or another
// content fingerprint where both sides name one.
void check_listed_identity(const JsonValue& entry, const JsonValue& m, const std::string& folder,
                           std::vector<Finding>& errors) {
  std::string slug = json_text(m, "slug"), version = json_text(m, "version");
  std::string listed_slug = json_text(entry, "slug"), listed_version = json_text(entry, "version");
  if (slug != listed_slug || version != listed_version)
    errors.push_back(error_at("E123", folder,
                              "清单登记 " + listed_slug + " " + listed_version + "，实际为 " + slug + " " + version));
  std::string listed_fp = json_text(entry, "fingerprint"), actual_fp = manifest_fingerprint(m);
  if (!listed_fp.empty() && !actual_fp.empty() && listed_fp != actual_fp)
    errors.push_back(error_at("E123", folder, "内容指纹与合集清单不一致（包可能被替换或篡改）"));
}

// {slug, version, title, ok, counts} of a pack whose manifest could be read.
JsonValue pack_summary(const JsonValue& m, bool ok) {
  JsonValue summary = JsonValue::object();
  json_set(summary, "slug", json_text(m, "slug"));
  json_set(summary, "version", json_text(m, "version"));
  json_set(summary, "title", json_text(m, "title"));
  json_set(summary, "ok", ok);
  const JsonValue* counts = json_get(m, "counts");
  json_set(summary, "counts", counts ? *counts : JsonValue());
  return summary;
}

// Verifies one listed pack: its findings under its folder, then its summary in report.packs.
void verify_listed_pack(const LoadedPackage& collection, const JsonValue& entry, const VerifyOptions& options,
                        VerifyReport& report) {
  const std::string folder = pack_folder(entry);
  const LoadedPackage pack = pack_in(collection, folder);
  if (pack.files.empty()) {
    report.errors.push_back(error_at("E121", folder, "合集清单登记了该学习库，但包内没有对应文件"));
    return;
  }
  VerifyReport inner = verify_package(pack, options);
  add_pack_findings(report.errors, inner.errors, folder);
  add_pack_findings(report.warnings, inner.warnings, folder);
  if (!inner.manifest) return;
  check_listed_identity(entry, *inner.manifest, folder, report.errors);
  report.packs.push_back(pack_summary(*inner.manifest, inner.ok));
}

// E121 when fewer packs could be read than the collection lists.
void check_pack_count(std::size_t listed, VerifyReport& report) {
  if (listed != report.packs.size())
    report.errors.push_back(error_at("E121", "collection.json",
                                     "清单登记 " + std::to_string(listed) + " 个学习库，实际可读 " +
                                         std::to_string(report.packs.size()) + " 个"));
}

}  // namespace

bool is_collection(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fs::exists(fs::symlink_status(path / "collection.json", ec));
  // Only names matter here: the archive is read at its directory alone, and its content is
  // left for the verification that follows to read and check once.
  auto zip = ZipFile::open(path);
  if (!zip) return false;
  std::vector<std::string> roots = distinct_zip_roots(zip->entries());
  if (roots.size() != 1) return false;
  const std::string manifest = roots[0] + "/collection.json";
  return std::any_of(zip->entries().begin(), zip->entries().end(),
                     [&](const ZipEntryPlace& e) { return e.name == manifest; });
}

VerifyReport verify_collection(const fs::path& path, const VerifyOptions& options) {
  VerifyReport report;
  report.format = kCollectionFormat;
  auto loaded = read_package(path);
  if (!loaded) {
    report.file = path_text(path);
    report.errors.push_back(error_at(loaded.error().code, path_text(path), loaded.error().message));
    return finish(std::move(report), options);
  }
  const LoadedPackage& collection = loaded.value();
  report.file = collection.source_path;
  report.collection = read_manifest(collection, report.errors);
  if (!report.collection) return finish(std::move(report), options);
  const JsonArray* packs = listed_packs(*report.collection, report.errors);
  if (!packs) return finish(std::move(report), options);
  for (const JsonValue& entry : *packs) verify_listed_pack(collection, entry, options, report);
  check_pack_count(packs->size(), report);
  return finish(std::move(report), options);
}

}  // namespace la
