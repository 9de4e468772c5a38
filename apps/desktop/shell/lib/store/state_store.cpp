#include "store/state_store.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/atomic_file.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace mirevol::store {
namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

Result<fs::path> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_text(errno));
  return done();
}

// Only "<valid name>.json" entries count: temporary and foreign files never show up.
Result<std::vector<std::string>> list_names(const fs::path& dir, KeyCheck check) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(system_text(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const fs::path entry(e->d_name);
    if (entry.extension() != ".json") continue;
    std::string stem = entry.stem().string();
    if (check(stem)) continue;
    names.push_back(std::move(stem));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing is stored that read_text would refuse to read back.
Status write_stored(const fs::path& path, std::string_view contents) {
  if (contents.size() > kMaxStoredTextBytes) return fail(kStoredTextTooLargeText);
  return write_atomic(path, contents);
}

}  // namespace

Result<TextOrNothing> read_text(const fs::path& path) {
  auto text = read_regular_file(path, kMaxStoredTextBytes);
  if (!text || !*text) return text;
  // The store hands out text; bytes that are not UTF-8 are a read failure, not a missing file.
  if (!is_valid_utf8(**text)) return fail(system_text(EILSEQ));
  return text;
}

std::optional<std::string> safe_sid(std::string_view sid) {
  const bool ok = !sid.empty() && sid.size() <= kMaxSubjectIdBytes &&
                  std::all_of(sid.begin(), sid.end(),
                              [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
  if (ok) return std::nullopt;
  return kBadSubjectId;
}

std::optional<std::string> safe_name(std::string_view name) {
  const bool ok = !name.empty() && name.size() <= kMaxBlobNameBytes && name.front() != '.' &&
                  name.find("..") == std::string_view::npos &&
                  std::all_of(name.begin(), name.end(), [](char c) {
                    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
                  });
  if (ok) return std::nullopt;
  return kBadBlobName;
}

Result<fs::path> KeyedFolder::dir() const {
  auto parent = parent_();
  if (!parent) return parent;
  return ensure_dir(*parent / name_);
}

// Every keyed call checks the key before touching any folder, then gets the folder, then
// forms "<key>.json".
Result<fs::path> KeyedFolder::path_of(std::string_view key) const {
  if (auto bad = check_(key)) return fail(*bad);
  auto folder = dir();
  if (!folder) return folder;
  return *folder / (std::string(key) + ".json");
}

Result<std::vector<std::string>> KeyedFolder::list() const {
  auto folder = dir();
  if (!folder) return fail(folder.error());
  return list_names(*folder, check_);
}

Result<TextOrNothing> KeyedFolder::read(std::string_view key) const {
  auto path = path_of(key);
  if (!path) return fail(path.error());
  return read_text(*path);
}

Status KeyedFolder::write(std::string_view key, std::string_view contents) const {
  auto path = path_of(key);
  if (!path) return fail(path.error());
  return write_stored(*path, contents);
}

Status KeyedFolder::remove(std::string_view key) const {
  auto path = path_of(key);
  if (!path) return fail(path.error());
  return remove_file(*path);
}

Result<fs::path> StateStore::state_root() const {
  auto base = data_dir_();
  if (!base) return fail(base.error());
  return ensure_dir(*base / "state");
}

// The folder resolves the data folder anew on each call, like every other store call; it holds
// its own copy of the resolver, so it may outlive this store.
KeyedFolder StateStore::folder(std::string name, KeyCheck check) const {
  return KeyedFolder([store = *this] { return store.state_root(); }, std::move(name), check);
}

KeyedFolder StateStore::subjects() const { return folder("subjects", safe_sid); }
KeyedFolder StateStore::blobs() const { return folder("blobs", safe_name); }

Result<TextOrNothing> StateStore::state_read() const {
  auto root = state_root();
  if (!root) return fail(root.error());
  return read_text(*root / "state.json");
}

Status StateStore::state_write(std::string_view contents) const {
  auto root = state_root();
  if (!root) return fail(root.error());
  return write_stored(*root / "state.json", contents);
}

}  // namespace mirevol::store
