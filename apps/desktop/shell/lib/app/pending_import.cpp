/*
 * A one-slot mailbox under a mutex: take swaps the path out, so two takers never share one.
 */
#include "app/pending_import.h"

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

}  // namespace mirevol
