// The paths the native save dialog answered in this run: the only places the backup and export
// writers accept beside the documents folder, so a page cannot make them write anywhere else.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace mirevol {

class SavedPaths {
 public:
  void record(std::string path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace mirevol
