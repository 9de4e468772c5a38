#include "import_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base64.h"
#include "utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

std::string read_failed(const fs::path& path, int err) {
  return "读取 " + to_utf8_lossy(path.string()) + " 失败：" + system_text(err);
}

// Closes on every road out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// O_NONBLOCK: a file swapped for a FIFO must not hold the call; reads of regular files ignore it.
// The bytes are encoded as they are read, a few megabytes at a time, so a large file is never
// held twice (bytes and text). The size reported before reading is only a hint for the text's
// room: a file that grew or shrank is read as it is.
Result<std::string> read_all_b64(int fd, const fs::path& path, uint64_t size) {
  constexpr size_t kChunk = size_t(3) << 20;  // a multiple of 3: every chunk but the last encodes whole
  std::string text;
  text.reserve(size_t((size + 2) / 3 * 4));
  std::string chunk(kChunk, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data() + got, chunk.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(read_failed(path, errno));
    }
    got += size_t(n);
    if (n == 0 || got == chunk.size()) {
      text += b64_encode(std::string_view(chunk.data(), got));
      got = 0;
    }
    if (n == 0) break;
  }
  return text;
}

// The folder's entries in listing order; entries that cannot be read are passed over. `follow`
// is for the root, which was named by the caller; folders found inside are opened without
// following a link.
Result<std::vector<std::string>> list_folder(const fs::path& dir, bool follow) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return fail(kImportListFailedPrefix + system_text(errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return fail(kImportListFailedPrefix + system_text(err));
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// `open_path` is the file opened (never through a link at its last component); `path` is the one
// named in error texts.
Status push_file(const fs::path& open_path, const fs::path& path, const std::string& rel, nlohmann::json& list,
                 uint64_t& total) {
  const Fd file{::open(open_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return fail(read_failed(path, errno));
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return fail(system_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(read_failed(path, EINVAL));
  // The budget is checked against the size the file system reports, before any byte is read.
  total += uint64_t(st.st_size);
  if (total > kMaxImportBytes) return fail(kImportTooLargeText);
  auto text = read_all_b64(file.fd, path, uint64_t(st.st_size));
  if (!text) return fail(text.error());
  nlohmann::json record = nlohmann::json::object();
  record["data"] = std::move(*text);
  record["path"] = rel;
  list.push_back(std::move(record));
  return done();
}

}  // namespace

Status push_import_file(const fs::path& path, const std::string& rel, nlohmann::json& list, uint64_t& total) {
  return push_file(path, path, rel, list, total);
}

Result<nlohmann::json> read_import_path(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return fail(kImportMissingText);
  nlohmann::json list = nlohmann::json::array();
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

}  // namespace mirevol
