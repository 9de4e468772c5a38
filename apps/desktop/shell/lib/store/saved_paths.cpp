/*
 * Keeps paths in a mutex-guarded set, where only exactly the same text matches.
 */
#include "store/saved_paths.h"

namespace mirevol {

void SavedPaths::record(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool SavedPaths::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

}  // namespace mirevol
