// Package fixtures shared by the package and verification tests: the Python builder in
// fixtures/make_package.py is run once per test binary into a temporary folder, and small
// helpers create scratch folders and edit a loaded package in memory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace la::test {

// A fresh, empty folder under the system temporary folder, removed when the object dies.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("la-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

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

}  // namespace la::test
