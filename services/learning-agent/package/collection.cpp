#include "package/collection.h"

#include <algorithm>

#include "base/files.h"
#include "base/util.h"
#include "archive/zip.h"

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

}  // namespace

bool is_collection(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fs::exists(fs::symlink_status(path / "collection.json", ec));
  auto bytes = read_file(path, {.regular_only = true});
  if (!bytes) return false;
  // Only names matter here: stored entries need not be copied out of the archive.
  auto entries = read_zip_views(*bytes);
  if (!entries) return false;
  std::vector<std::string> roots = distinct_zip_roots(*entries);
  if (roots.size() != 1) return false;
  const std::string manifest = roots[0] + "/collection.json";
  return std::any_of(entries->begin(), entries->end(), [&](const ZipEntryView& e) { return e.name == manifest; });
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

  auto manifest_file = collection.files.find("collection.json");
  if (manifest_file == collection.files.end()) {
    report.errors.push_back(error_at("E120", collection.root_name + "/collection.json", "缺少合集清单 collection.json"));
    return finish(std::move(report), options);
  }
  auto parsed = json_parse(manifest_file->second.view());
  if (!parsed) {
    report.errors.push_back(error_at("E120", "collection.json", "不是合法 JSON：" + parsed.error()));
    return finish(std::move(report), options);
  }
  const JsonValue& manifest = parsed.value();
  if (json_as_str(json_get(manifest, "format")) != std::string(kCollectionFormat))
    report.errors.push_back(error_at("E120", "collection.json", "format 必须为 plexa-collection/v1"));

  const JsonValue* packs = json_get(manifest, "packs");
  if (!packs || !packs->is_array() || packs->as_array().empty()) {
    report.errors.push_back(error_at("E121", "collection.json", "packs 不能为空"));
    report.collection = manifest;
    return finish(std::move(report), options);
  }

  for (const JsonValue& entry : packs->as_array()) {
    const JsonValue* path_member = json_get(entry, "path");
    std::string folder = path_member && path_member->is_string()
                             ? path_member->as_string()
                             : json_text(entry, "slug") + "-" + json_text(entry, "version");
    const std::string prefix = folder + "/";
    LoadedPackage pack;
    pack.root_name = folder;
    pack.source_path = collection.source_path + ":" + folder;
    // The pack's files share the collection's buffers rather than copying them.
    for (const auto& [key, bytes] : collection.files)
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
        pack.files.emplace(key.substr(prefix.size()), bytes);
    if (pack.files.empty()) {
      report.errors.push_back(error_at("E121", folder, "合集清单登记了该学习库，但包内没有对应文件"));
      continue;
    }
    VerifyReport inner = verify_package(pack, options);
    for (const Finding& f : inner.errors)
      report.errors.push_back(Finding{f.code, folder + "/" + f.path, f.message, f.inner_code});
    for (const Finding& f : inner.warnings)
      report.warnings.push_back(Finding{f.code, folder + "/" + f.path, f.message, f.inner_code});
    if (!inner.manifest) continue;

    const JsonValue& m = *inner.manifest;
    std::string slug = json_text(m, "slug"), version = json_text(m, "version");
    std::string listed_slug = json_text(entry, "slug"), listed_version = json_text(entry, "version");
    if (slug != listed_slug || version != listed_version)
      report.errors.push_back(error_at("E123", folder,
                                       "清单登记 " + listed_slug + " " + listed_version + "，实际为 " + slug + " " + version));
    std::string listed_fp = json_text(entry, "fingerprint"), actual_fp = manifest_fingerprint(m);
    if (!listed_fp.empty() && !actual_fp.empty() && listed_fp != actual_fp)
      report.errors.push_back(error_at("E123", folder, "内容指纹与合集清单不一致（包可能被替换或篡改）"));

    JsonValue summary = JsonValue::object();
    json_set(summary, "slug", slug);
    json_set(summary, "version", version);
    json_set(summary, "title", json_text(m, "title"));
    json_set(summary, "ok", inner.ok);
    const JsonValue* counts = json_get(m, "counts");
    json_set(summary, "counts", counts ? *counts : JsonValue());
    report.packs.push_back(std::move(summary));
  }
  std::size_t listed = packs->as_array().size();
  if (listed != report.packs.size())
    report.errors.push_back(error_at("E121", "collection.json",
                                     "清单登记 " + std::to_string(listed) + " 个学习库，实际可读 " +
                                         std::to_string(report.packs.size()) + " 个"));
  report.collection = manifest;
  return finish(std::move(report), options);
}

}  // namespace la
