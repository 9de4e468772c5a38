// The desktop's file store: the state file, one file per custom subject and named blobs, all
// under <app data>/state. Contents are opaque text; every write goes through write_atomic.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace mirevol::store {

inline constexpr char kBadSubjectId[] = "非法的科目 id";
inline constexpr char kBadBlobName[] = "非法的存储名";
inline constexpr size_t kMaxSubjectIdBytes = 80;
inline constexpr size_t kMaxBlobNameBytes = 100;

// Nothing when the id or name passes its rule, else the error text the page sees.
std::optional<std::string> safe_sid(std::string_view sid);
std::optional<std::string> safe_name(std::string_view name);

// The target with its extension replaced by ".tmp": state.json -> state.tmp.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Writes `contents` to the temporary file (created without following a link, mode 0600, synced)
// and renames it over `target`. On any failure the target keeps its earlier contents and the
// system's error text is returned. `before_rename` exists for tests that stop the write there.
Status write_atomic(const std::filesystem::path& target, std::string_view contents,
                    const std::function<void()>& before_rename = {});

using TextOrNothing = std::optional<std::string>;

class StateStore {
 public:
  // Resolves the application data folder; resolution may fail with a text.
  using DataDir = std::function<Result<std::filesystem::path>()>;
  explicit StateStore(DataDir data_dir) : data_dir_(std::move(data_dir)) {}

  Result<TextOrNothing> state_read() const;
  Status state_write(std::string_view contents) const;

  Result<std::vector<std::string>> subject_list() const;
  Result<TextOrNothing> subject_read(std::string_view sid) const;
  Status subject_write(std::string_view sid, std::string_view contents) const;
  Status subject_delete(std::string_view sid) const;

  Result<std::vector<std::string>> blob_list() const;
  Result<TextOrNothing> blob_read(std::string_view name) const;
  Status blob_write(std::string_view name, std::string_view contents) const;
  Status blob_delete(std::string_view name) const;

  // The folders, created with missing parents on every call.
  Result<std::filesystem::path> state_root() const;
  Result<std::filesystem::path> subjects_dir() const;
  Result<std::filesystem::path> blobs_dir() const;

 private:
  DataDir data_dir_;
};

}  // namespace mirevol::store
