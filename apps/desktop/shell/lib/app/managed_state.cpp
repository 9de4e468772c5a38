/*
 * Two mutex-guarded holders of paths: a single slot that a later store overwrites and take
 * empties, and a set that record adds to and contains queries.
 */
#include "app/managed_state.h"

namespace mirevol {

void PendingImport::store(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::string> PendingImport::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> out;
  out.swap(path_);
  return out;
}

void SavedPaths::record(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool SavedPaths::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

}  // namespace mirevol
