#include "store/backup_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "store/atomic_file.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

// The extension test ignores the case of ASCII letters only.
bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> endings) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return lower.ends_with(e); });
}

// The parent folders are made first; a link at the target itself is refused (the rename would
// replace the link, not the file the user meant).
Status write_user_file(const fs::path& target, std::string_view contents) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(kTargetIsLinkText);
  return store::write_atomic(target, contents);
}

}  // namespace

Result<std::string> write_backup_file(const SavedPaths& saved, const DocumentsDir& documents, std::string_view path,
                                      std::string_view contents) {
  if (!ends_with_any(path, {".json", ".jsonl"})) return fail(kBackupExtensionText);
  const fs::path given(path);
  fs::path target;
  if (given.is_absolute()) {
    if (!saved.contains(std::string(path))) return fail(kNotChosenText);
    target = given;
  } else {
    // Only the file name of a relative path counts; its folders are dropped.
    // A name that begins with "." (".json" alone among them) would be a hidden file nobody finds.
    const fs::path name = given.filename();
    if (name.empty() || name.string().starts_with('.')) return fail(kBackupNameText);
    auto docs = documents();
    if (!docs) return fail(docs.error());
    target = *docs / name;
  }
  if (auto wrote = write_user_file(target, contents); !wrote) return fail(wrote.error());
  return to_utf8_lossy(target.string());
}

Result<std::string> write_export_file(const SavedPaths& saved, std::string_view path, std::string_view contents) {
  if (!ends_with_any(path, {".json", ".jsonl", ".csv", ".doc", ".htm", ".html", ".txt"})) {
    return fail(kExportExtensionText);
  }
  if (!saved.contains(std::string(path))) return fail(kNotChosenText);
  if (auto wrote = write_user_file(fs::path(path), contents); !wrote) return fail(wrote.error());
  return std::string(path);
}

}  // namespace mirevol
