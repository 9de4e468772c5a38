// Package fixtures shared by the package and verification tests: the Python builder in
// fixtures/make_package.py is run once per test binary into a scratch folder, and a helper
// edits a package folder as a tamperer would.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/hash.h"
#include "base/json.h"
#include "support/process.h"
#include "support/scratch.h"

namespace la::test {

// The folder holding the builder's output (demo-1.0.0/, its ZIP forms, broken ZIPs and
// expected.json); built on first use and kept for the rest of the run.
inline const std::filesystem::path& package_fixtures() {
  static ScratchDir dir("pack-fixtures");
  static bool built = [] {
    const std::string script = std::string(REPO_ROOT) + "/services/learning-agent/tests/fixtures/make_package.py";
    ProcessResult r = run_process({"python3", script, dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }();
  if (!built) ADD_FAILURE() << "package fixture builder failed";
  return dir.path();
}

// A tamperer's edit of a package folder: `member` (such as "\"chapters\":[]") added as the
// last member of the top object of `file`. After a content edit the manifest's seal (bytes,
// sha256) is renewed to match; the fingerprint still agrees, since the agent's checks read the
// first of equal members. Returns where the added key starts in the file.
inline std::size_t append_member(const std::filesystem::path& folder, const std::string& file,
                                 const std::string& member) {
  std::string text = slurp(folder / file);
  const std::size_t close = text.rfind('}');
  text.insert(close, "," + member);
  if (file == "content/library.json") {
    JsonValue manifest = json_parse(slurp(folder / "manifest.json")).value();
    JsonValue& content = *json_get(manifest, "content");
    json_set(content, "bytes", text.size());
    json_set(content, "sha256", sha256_hex(text));
    spit(folder / "manifest.json", json_to_string_pretty(manifest) + "\n");
  }
  spit(folder / file, text);
  return close + 1;
}

}  // namespace la::test
