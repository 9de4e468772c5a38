// The desktop's file store: the state file, one file per custom subject and named blobs, all
// under <app data>/state. Contents are opaque text; every write goes through write_atomic
// (store/atomic_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mirevol::store {

inline constexpr char kBadSubjectId[] = "非法的科目 id";
inline constexpr char kBadBlobName[] = "非法的存储名";
inline constexpr size_t kMaxSubjectIdBytes = 80;
inline constexpr size_t kMaxBlobNameBytes = 100;
// The most a stored file may hold, the import budget's size: a subject as large as the largest
// library that can be imported fits, and a file the store reads never takes more than this.
inline constexpr uint64_t kMaxStoredTextBytes = uint64_t(256) << 20;
inline constexpr char kStoredTextTooLargeText[] = "内容超过 256 MiB，无法保存";

// The key rules of the subject and blob folders.
std::optional<std::string> safe_sid(std::string_view sid);
std::optional<std::string> safe_name(std::string_view name);

using TextOrNothing = std::optional<std::string>;

// A file's whole text: nothing when it does not exist, the system's error text when it cannot be
// read or is not UTF-8. Only a regular file of at most kMaxStoredTextBytes is read (a FIFO or a
// device at the name is refused at once: util/regular_file.h).
Result<TextOrNothing> read_text(const std::filesystem::path& path);

// Resolves a folder; resolution may fail with a text.
using FolderPath = std::function<Result<std::filesystem::path>()>;

// Nothing when a key passes its rule, else the error text the page sees (safe_sid, safe_name).
using KeyCheck = std::optional<std::string> (*)(std::string_view key);

// A folder of "<key>.json" files, one per key that passes the folder's rule. The key is
// checked before any folder is touched; the folder is created with missing parents on every
// call.
class KeyedFolder {
 public:
  KeyedFolder(FolderPath parent, std::string name, KeyCheck check)
      : parent_(std::move(parent)), name_(std::move(name)), check_(check) {}

  // The keys of the valid "<key>.json" entries, sorted; other files never show up.
  Result<std::vector<std::string>> list() const;
  Result<TextOrNothing> read(std::string_view key) const;
  Status write(std::string_view key, std::string_view contents) const;
  // Deleting a key that is not there succeeds.
  Status remove(std::string_view key) const;

 private:
  Result<std::filesystem::path> dir() const;
  Result<std::filesystem::path> path_of(std::string_view key) const;

  FolderPath parent_;
  std::string name_;
  KeyCheck check_;
};

class StateStore {
 public:
  // Resolves the application data folder.
  using DataDir = FolderPath;
  explicit StateStore(DataDir data_dir) : data_dir_(std::move(data_dir)) {}

  Result<TextOrNothing> state_read() const;
  Status state_write(std::string_view contents) const;

  // state/subjects: one file per custom subject, keyed by safe_sid.
  KeyedFolder subjects() const;
  // state/blobs: named blobs, keyed by safe_name.
  KeyedFolder blobs() const;

  // <app data>/state, created with missing parents on every call.
  Result<std::filesystem::path> state_root() const;

 private:
  KeyedFolder folder(std::string name, KeyCheck check) const;

  DataDir data_dir_;
};

}  // namespace mirevol::store
