// The path of the latest accepted import link, kept by the shell until the page takes it: a
// link that arrives before the page listens (a cold start) is not lost.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace mirevol {

class PendingImport {
 public:
  // Replaces an earlier path.
  void store(std::string path);
  // The kept path, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

}  // namespace mirevol
