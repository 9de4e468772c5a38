// The shell's one atomic file writer: a temporary file of a fresh name beside the target,
// filled, synced and renamed over it, so a reader sees the old contents or the new, never part.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mirevol::store {

// mkostemp's template for the temporary files of `target`: state.json -> .state.json.XXXXXX,
// a hidden name that no listing counts (it does not end in ".json").
std::string temporary_template_for(const std::filesystem::path& target);

// A temporary file of a fresh name beside its target, created exclusively (O_EXCL, mode 0600), so
// it never opens an existing file or link. It takes the target's place only through
// replace_target(); until then this object removes it when it goes. It holds a lock on the file
// for its whole life: a temporary file of the target that nobody holds locked was left by a
// writer that died (kill -9, a crash, power loss), and the next replace_target() of that target
// removes it.
class TemporaryFile {
 public:
  // Fails with the system's error text.
  static Result<TemporaryFile> create(const std::filesystem::path& target);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  // Open until close(); -1 after.
  int fd() const { return fd_; }
  // The system's error text when closing reports one.
  Status close();
  // Renames the file over the target, then removes the target's temporary files that writers
  // which died left behind. On failure it stays temporary (and is removed later).
  Status replace_target();

 private:
  TemporaryFile(std::filesystem::path target, std::filesystem::path path, int fd, int lock_fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd), lock_fd_(lock_fd) {}

  std::filesystem::path target_;
  std::filesystem::path path_;  // empty once renamed or moved from
  int fd_ = -1;
  int lock_fd_ = -1;  // a duplicate of fd_ that keeps the lock after close(), until the file is renamed or removed
};

// Removes the temporary files of `target` (temporary_template_for's names) that no living writer
// holds; the number removed.
int remove_abandoned_temporaries(const std::filesystem::path& target);

// Writes `contents` to a temporary file of a fresh name beside the target (created exclusively,
// mode 0600, synced) and renames it over `target`, then syncs the folder so that the rename
// survives a crash. On any failure before the rename the target keeps its earlier contents, the
// temporary file is removed and the system's error text is returned; a failure to sync the
// folder is returned too, with the new contents in place. `before_rename` exists for tests that
// stop the write there.
Status write_atomic(const std::filesystem::path& target, std::string_view contents,
                    const std::function<void()>& before_rename = {});

// The sync write_atomic calls on the temporary file and on the folder: ::fsync, or a test's
// stand-in that watches what is synced when; nullptr puts ::fsync back.
using SyncCall = int (*)(int fd);
void set_sync_call(SyncCall sync);

}  // namespace mirevol::store
