/*
 * Turns a served path into its token, and a claimed listing entry into an open descriptor,
 * provided the path still leads to the file recorded at listing time.
 */
#include "store/import_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/random_token.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace mirevol {

std::optional<std::string_view> import_token_of(std::string_view path) {
  const std::string_view token = token_after(path, kImportFileRoute);
  if (token.empty()) return std::nullopt;
  return token;
}

Result<int> open_listed_file(const ListedFile& file) {
  const auto failed = [&](const std::string& why) {
    return fail("读取 " + to_utf8_lossy(file.shown.string()) + " 失败：" + why);
  };
  auto opened = open_regular_file(file.open_path, LastLink::Refuse);
  // A missing file with error 0 has no system error to report, so it falls through to the ENOENT
  // answer.
  if (!opened.file && opened.error != 0) return failed(opened.error_text());
  // Anything but the listed file (another file, a FIFO) means the listed one is gone.
  if (!opened.file || opened.file->status().st_dev != file.dev || opened.file->status().st_ino != file.ino) {
    return failed(std::strerror(ENOENT));
  }
  return opened.file->release();
}

}  // namespace mirevol
