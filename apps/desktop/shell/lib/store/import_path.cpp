#include "store/import_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/path_text.h"
#include "util/regular_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

std::string read_failed(const fs::path& path, const std::string& why) {
  return "读取 " + to_utf8_lossy(path.string()) + " 失败：" + why;
}

// The folder's entries in listing order; entries that cannot be read are passed over. `follow`
// is for the root, which was named by the caller; folders found inside are opened without
// following a link.
Result<std::vector<std::string>> list_folder(const fs::path& dir, bool follow) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd) return fail(kImportListFailedPrefix + system_text(errno));
  DIR* d = ::fdopendir(fd.get());
  if (!d) return fail(kImportListFailedPrefix + system_text(errno));
  fd.release();  // the listing owns it now: closedir closes it
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// `open_path` is the file opened (never through a link at its last component); `path` is the one
// named in error texts.
Status push_file(const fs::path& open_path, const fs::path& path, const std::string& rel, std::vector<ListedFile>& list,
                 uint64_t& total) {
  // Never through a link at its last component; a file swapped for a FIFO does not hold the call.
  const auto opened = open_regular_file(open_path, LastLink::Refuse);
  if (!opened.file) return fail(read_failed(path, opened.error_text()));
  const struct stat& st = opened.file->status();
  // The budget is checked against the size the file system reports, before any byte is read.
  total += uint64_t(st.st_size);
  if (total > kMaxImportBytes) return fail(kImportTooLargeText);
  list.push_back(ListedFile{open_path, path, rel, uint64_t(st.st_size), st.st_dev, st.st_ino});
  return done();
}

}  // namespace

Status push_import_file(const fs::path& path, const std::string& rel, std::vector<ListedFile>& list,
                        uint64_t& total) {
  return push_file(path, path, rel, list, total);
}

Result<std::vector<ListedFile>> list_import_path(const std::string& root) {
  // The system reads a path only up to a NUL: what would be checked and walked is not what was named.
  if (holds_nul(root)) return fail(kPathNulText);
  if (!root.empty() && !fs::path(root).is_absolute()) return fail(kImportRelativeText);
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return fail(kImportMissingText);
  std::vector<ListedFile> list;
  uint64_t total = 0;

  if (!S_ISDIR(st.st_mode)) {
    // The root was named on purpose: a link there is followed, to the file it names.
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (ec) return fail(ec.message());
    const std::string name = fs::path(root).filename().string();
    const std::string rel = is_valid_utf8(name) && !name.empty() ? name : "import.json";
    if (auto ok = push_file(real, root, rel, list, total); !ok) return fail(ok.error());
    return list;
  }

  // Folders still to list, each with its path relative to the root ("" for the root itself).
  std::vector<std::pair<fs::path, std::string>> stack = {{fs::path(root), ""}};
  bool at_root = true;
  while (!stack.empty()) {
    auto [dir, prefix] = std::move(stack.back());
    stack.pop_back();
    auto names = list_folder(dir, std::exchange(at_root, false));
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
      if (name.starts_with('.')) continue;
      const fs::path path = dir / name;
      const std::string rel = prefix + to_utf8_lossy(name);
      struct stat own;
      if (::lstat(path.c_str(), &own) != 0) continue;
      if (S_ISREG(own.st_mode)) {
        std::string slashed = rel;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (auto ok = push_import_file(path, slashed, list, total); !ok) return fail(ok.error());
      } else if (S_ISDIR(own.st_mode)) {
        stack.emplace_back(path, rel + "/");
      }
    }
  }
  return list;
}

Result<nlohmann::json> read_import_path(const std::string& root, ImportFiles& files) {
  auto listed = list_import_path(root);
  if (!listed) return fail(listed.error());
  nlohmann::json records = nlohmann::json::array();
  for (ListedFile& file : *listed) {
    nlohmann::json record = nlohmann::json::object();
    record["path"] = file.rel;
    record["url"] = std::string(kImportFileRoute) + files.keep(std::move(file));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace mirevol
