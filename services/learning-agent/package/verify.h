// Package verification: re-derives everything a "plexa-pack/v1" manifest claims and checks
// the layout, the manifest, the content document and every resource, collecting findings
// (E1xx errors, W1xx warnings) instead of stopping at the first problem.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "package/pack.h"
#include "library/svg_screen.h"

namespace la {

struct Finding {
  std::string code;  // "E1xx"/"W1xx", or the AgentError code of an unreadable package
  std::string path;  // what the finding concerns, usually a package-relative path
  std::string message;
  std::optional<std::string> inner_code;  // question rules of E123: E020, E021, E030, E031, E050
};

struct VerifyOptions {
  std::string app_version;  // empty: no minAppVersion comparison
  bool strict = false;      // warnings fail the package too
};

struct VerifyReport {
  std::string file;
  std::vector<Finding> errors;
  std::vector<Finding> warnings;
  std::vector<JsonValue> packs;  // only collection checks fill it
  std::optional<JsonValue> manifest;
  std::optional<JsonValue> content;
  std::optional<JsonValue> collection;
  std::string_view format = kPackFormat;
  bool ok = false;
};

// Never fails: every problem is a finding.
VerifyReport verify_package(const LoadedPackage& pkg, const VerifyOptions& options);
// read_package, then verify_package; an unreadable package becomes a report with one error
// carrying the AgentError's code and message.
VerifyReport verify_package_path(const std::filesystem::path& path, const VerifyOptions& options);

// {code, path, message[, innerCode]}
JsonValue finding_to_json(const Finding& finding);
// {ok, format, file, errors, warnings[, manifest][, content][, packs][, collection]}
JsonValue report_to_json(const VerifyReport& report);
// The verify command's human lines, each ending in a line feed: the status line, one line per
// error and warning, the manifest's name line and counts, the number of packs of a collection.
std::string report_to_text(const VerifyReport& report, bool strict);

// Adds the resource paths a content text refers to: the trimmed text itself when it starts
// with "resources/" or "images/" (rebased), and the targets of its Markdown images.
void collect_resource_refs(std::set<std::string>& refs, std::string_view text);

}  // namespace la
