#include "update/update_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "store/atomic_file.h"
#include "update/update_signature.h"
#include "update/update_zip.h"
#include "util/child_process.h"
#include "util/http_fetch.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

bool is_installer_name(std::string_view name) {
  const std::string ext = lower_extension(name);
  return ext == "exe" || ext == "msi" || ext == "zip" || ext == "dmg";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Every path component of `inner` continues those of `outer`.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing "" of a path that ends in "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The signed entry's address, for the origin mark of what is unpacked from it.
std::string entry_url(const nlohmann::json* entry) {
  return entry_text(entry, "url").value_or("");
}

}  // namespace

std::string filter_update_name(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80 && (std::isalnum(c) || c == '.' || c == '_' || c == '-')) out += char(c);
  }
  return out;
}

std::string lower_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

Result<fs::path> package_in_downloads(std::string_view path, const Result<fs::path>& downloads) {
  if (!downloads) return fail(kUpdateNoDownloadsPrefix + downloads.error());
  std::error_code ec;
  const fs::path real = fs::canonical(fs::path(path), ec);
  if (ec) return fail(kUpdateMissingPrefix + ec.message());
  const fs::path folder = fs::canonical(*downloads, ec);
  if (ec) return fail(kUpdateNoDownloadsPrefix + ec.message());
  if (!within(real, folder)) return fail(kUpdateOutsideText);
  return real;
}

Status mark_download(const fs::path& file, std::string_view url, bool* marked) {
  if (marked) *marked = false;
  if (::setxattr(file.c_str(), kOriginAttribute, url.data(), url.size(), 0) == 0) {
    if (marked) *marked = true;
    return done();
  }
  // Some file systems (and some mount options) keep no user attributes: the file stays usable.
  if (errno == ENOTSUP) return done();
  return fail(kUpdateMarkPrefix + std::string(std::strerror(errno)));
}

Result<std::string> download_update(std::string_view url, const std::optional<std::string>& name,
                                    const nlohmann::json* entry, const UpdateContext& ctx) {
  if (auto ok = check_fetch_url(url); !ok) return fail(ok.error());
  if (!ctx.downloads) return fail(kUpdateNoDownloadsPrefix + ctx.downloads.error());
  std::error_code ec;
  fs::create_directories(*ctx.downloads, ec);
  if (ec) return fail(kUpdateMakeDownloadsPrefix + ec.message());
  std::string_view raw = name ? std::string_view(*name) : url.substr(url.rfind('/') + 1);
  const std::string file = filter_update_name(raw);
  if (!is_installer_name(file)) return fail(kUpdateNameText);
  const auto sha256 = check_update_entry(entry, ctx.signing_key, ctx.app_version, url);
  if (!sha256) return fail(sha256.error());
  const fs::path target = *ctx.downloads / file;

  // The package is written into a temporary file beside the target; a file the user already has
  // under the target's name is replaced only by a package that passed every check. Every failure
  // below removes the temporary file.
  auto part = store::TemporaryFile::create(target);
  if (!part) return fail(kUpdateNoCurlPrefix + part.error());
  ::fchmod(part->fd(), 0644);  // mkostemp's 0600 would be a surprise on a file in the user's downloads
  (void)part->close();
  const fs::path temporary = part->path();

  // A package past the size bound, declared or not, is a failed download like any other.
  auto fetched = http_fetch({.url = std::string(url),
                             .max_seconds = kUpdateDownloadSeconds,
                             .max_body = kMaxUpdateDownloadBytes,
                             .output_file = temporary},
                            {.failed = kUpdateDownloadFailedText,
                             .too_large = kUpdateDownloadFailedText,
                             .no_curl_prefix = kUpdateNoCurlPrefix});
  if (!fetched) return fail(fetched.error());
  // A package that is not the one the makers signed never stays where the user may open it.
  if (auto same = check_update_file(temporary, *sha256); !same) return fail(same.error());
  if (auto mark = mark_download(temporary, url); !mark) return fail(mark.error());
  if (auto placed = part->replace_target(); !placed) return fail(kUpdateMarkPrefix + placed.error());
  return to_utf8_lossy(target.string());
}

Status open_update(std::string_view path, const nlohmann::json* entry, const UpdateContext& ctx) {
  const auto real = package_in_downloads(path, ctx.downloads);
  if (!real) return fail(real.error());
  const std::string ext = lower_extension(real->filename().string());
  if (!is_installer_name(real->filename().string())) return fail(kUpdateKindText);
  const auto sha256 = check_update_entry(entry, ctx.signing_key, ctx.app_version);
  if (!sha256) return fail(sha256.error());
  if (auto same = check_update_file(*real, *sha256); !same) return fail(same.error());
  fs::path target = *real;
  if (ext == "zip") {
    auto installer = extract_update_zip(*real);
    if (!installer) return fail(installer.error());
    if (auto mark = mark_download(*installer, entry_url(entry)); !mark) return fail(mark.error());
    target = *installer;
  }
  auto child = ChildProcess::start(ChildSpec{{ctx.opener, target.string()}, {}, {}, false, false, false});
  if (!child) return fail(kUpdateOpenPrefix + child.error());
  // Not waited for; a thread of its own reaps it, so that it is neither killed nor left a zombie.
  std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  return done();
}

void each_entry(const fs::path& folder, const std::function<bool(const fs::path&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (visit(it->path())) return;
  }
}

std::optional<fs::path> find_installer(const fs::path& folder, int depth) {
  if (depth >= 3) return std::nullopt;
  std::optional<fs::path> first, found;
  each_entry(folder, [&](const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return bool(found = find_installer(p, depth + 1));
    const std::string name = p.filename().string();
    const std::string ext = lower_extension(name);
    if (ext != "exe" && ext != "msi") return false;
    const std::string low = lower(name);
    if (low.find("setup") != std::string::npos || low.find("install") != std::string::npos) return bool(found = p);
    if (!first) first = p;
    return false;
  });
  return found ? found : first;
}

}  // namespace mirevol
