/*
 * Installs an update from a disk image by staging a checked copy beside a shell script and letting
 * that script swap the application after this process ends. install_update_mac_impl drives the
 * steps in order, and a Workspace holds the paths they share. MacTools runs each system program
 * and reports both whether it started and how it exited. Until the script starts, a failing step
 * removes the workspace itself; from then on the script owns the staged copy, the image and the
 * folder.
 */
#include "update/mac_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "update/update_files.h"

namespace mirevol {
namespace fs = std::filesystem;

// The final rmdir takes only an empty folder, so it relies on the mount folder being gone, the
// staged copy moved and the script deleted by then.
const char kMacInstallScript[] = R"SH(#!/bin/sh
# Replaces /Applications/Mirevol.app with the staged copy once the old process has ended.
# $1: the process id to wait for, $2: the staged application, $3: the disk image.
pid="$1"
staged="$2"
image="$3"
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
target="/Applications/Mirevol.app"
if [ -w "/Applications" ]; then
  rm -rf "$target"
  /bin/mv "$staged" "$target" || exit 1
else
  # The path reaches AppleScript as a run argument and the shell only as its quoted form.
  /usr/bin/osascript \
    -e 'on run argv' \
    -e 'do shell script "rm -rf /Applications/Mirevol.app; /bin/mv " & quoted form of (item 1 of argv) & " /Applications/Mirevol.app" with administrator privileges' \
    -e 'end run' \
    "$staged" || exit 1
fi
/usr/bin/xattr -dr com.apple.quarantine "$target" 2>/dev/null
rm -f "$image"
rm -f "$0"
rmdir "$(dirname "$0")" 2>/dev/null
/usr/bin/open "$target"
)SH";

namespace {

// Reads errno, so call it before any cleanup that could overwrite the value.
std::string sys_error() { return std::strerror(errno); }

constexpr char kTeamKey[] = "TeamIdentifier=";

// What one attempt keeps in its private folder; removed again when the attempt fails before
// the script takes over. The mount folder is removed only when empty, so a mount that did not
// detach is never walked into.
struct Workspace {
  fs::path root, mount, staged, script;

  void remove_mount() const {
    std::error_code ec;
    fs::remove(mount, ec);
  }
  // Children go before root, because fs::remove deletes only an empty folder; if the mount folder
  // stays, root stays too. Errors are ignored, so this works at any stage, even when nothing has
  // been staged yet.
  void remove_all() const {
    std::error_code ec;
    fs::remove_all(staged, ec);
    remove_mount();
    fs::remove(script, ec);
    fs::remove(root, ec);
  }
};

// A private folder of an unguessable name: the temporary folder is shared with other users.
Result<Workspace> make_workspace(const MacInstall& how) {
  // mkdtemp replaces the six X characters in place, which is why the template is a mutable string;
  // afterwards tmpl is the real folder path.
  std::string tmpl = (how.temp_dir / ("mirevol-update-" + std::to_string(how.pid) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail(kMacMountFolderPrefix + sys_error());
  Workspace w{tmpl, fs::path(tmpl) / "mnt", fs::path(tmpl) / "Mirevol.app", fs::path(tmpl) / "install.sh"};
  if (::mkdir(w.mount.c_str(), 0700) != 0) {
    const std::string why = sys_error();
    w.remove_all();
    return fail(kMacMountFolderPrefix + why);
  }
  return w;
}

void detach(const MacInstall& how, const Workspace& w) {
  (void)how.tools.run({how.tools.hdiutil, "detach", "-force", w.mount.string()});
  w.remove_mount();
}

Status write_script(const fs::path& script) {
  // O_NOFOLLOW makes the open fail if the script's name is a symbolic link.
  const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(kMacWriteScriptPrefix + sys_error());
  // The array's size counts the terminating NUL, which must not land in the script.
  const size_t size = sizeof kMacInstallScript - 1;
  // write may accept fewer bytes than asked, so each round continues at off.
  for (size_t off = 0; off < size;) {
    const ssize_t n = ::write(fd, kMacInstallScript + off, size - off);
    if (n < 0) {
      const std::string why = sys_error();
      ::close(fd);
      return fail(kMacWriteScriptPrefix + why);
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) return fail(kMacWriteScriptPrefix + sys_error());
  if (::chmod(script.c_str(), 0755) != 0) return fail(kMacPrepareScriptPrefix + sys_error());
  return done();
}

}  // namespace

// A failed Result means the program did not start; a non-zero exit still arrives as a ToolRun, so
// callers test both.
Result<ToolRun> MacTools::run(const std::vector<std::string>& argv) const {
  auto child = ChildProcess::start(ChildSpec{argv, {}, {}, false, true, true});
  if (!child) return fail(child.error());
  ToolRun out;
  auto keep = [&out](std::string_view chunk) { out.output.append(chunk); };
  read_child_output(*child, [&](std::string_view c) { return keep(c), true; }, keep);
  out.status = child->wait();
  return out;
}

std::string MacTools::team_of(const fs::path& bundle) const {
  const auto shown = run({codesign, "-dv", "--verbose=2", bundle.string()});
  if (!shown || !shown->status.success()) return {};
  const std::string& text = shown->output;
  const size_t at = text.find(kTeamKey);
  if (at == std::string::npos) return {};
  // For "TeamIdentifier=ABC" and a newline, from lies 15 characters past at and the team is "ABC".
  // Without a newline, substr simply runs to the end of the text.
  const size_t from = at + sizeof kTeamKey - 1;
  std::string team = text.substr(from, text.find('\n', from) - from);
  // Ad-hoc and unsigned code reports its team as "not set".
  if (team == "not set") return {};
  return team;
}

// Verification comes first because team_of only reads what the signature states. An empty team is
// refused up front, or it would equal the empty answer for an unsigned bundle.
bool MacTools::signed_by_team(const fs::path& bundle, std::string_view team) const {
  if (team.empty()) return false;
  const auto verified = run({codesign, "--verify", "--deep", "--strict", bundle.string()});
  if (!verified || !verified->status.success()) return false;
  return team_of(bundle) == team;
}

std::optional<fs::path> choose_bundle(const fs::path& mounted) {
  std::optional<fs::path> first, named;
  each_entry(mounted, [&](const fs::path& p) {
    // The assignment yields true and ends the listing, so Mirevol.app wins even when another .app
    // was seen earlier.
    if (p.filename() == "Mirevol.app") return bool(named = p);
    if (!first && p.extension() == ".app") first = p;
    return false;
  });
  return named ? named : first;
}

Status install_update_mac_impl(std::string_view path, const Result<fs::path>& downloads, const MacInstall& how) {
  const auto image = package_in_downloads(path, downloads);
  if (!image) return fail(image.error());
  if (lower_extension(image->filename().string()) != "dmg") return fail(kMacOnlyDmgText);
  const auto made = make_workspace(how);
  if (!made) return fail(made.error());
  const Workspace& w = *made;
  const MacTools& t = how.tools;

  const auto mounted = t.run({t.hdiutil, "attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                              w.mount.string(), image->string()});
  if (!mounted) {
    w.remove_all();
    return fail(kMacNoHdiutilPrefix + mounted.error());
  }
  if (!mounted->status.success()) {
    w.remove_all();
    return fail(kMacMountFailedText);
  }
  const auto bundle = choose_bundle(w.mount);
  if (!bundle) {
    detach(how, w);
    w.remove_all();
    return fail(kMacNoBundleText);
  }
  const auto copied = t.run({t.ditto, bundle->string(), w.staged.string()});
  // Detaching comes before the copy's result is checked, so success and failure both release the
  // image.
  detach(how, w);
  if (!copied || !copied->status.success()) {
    w.remove_all();
    return fail(copied ? std::string(kMacCopyFailedText) : kMacNoDittoPrefix + copied.error());
  }
  // Both sides must carry a team: an unsigned running build accepts nothing, not everything.
  if (!t.signed_by_team(w.staged, t.team_of(how.running_app))) {
    w.remove_all();
    return fail(kMacSignatureText);
  }
  (void)t.run({t.xattr, "-dr", "com.apple.quarantine", w.staged.string()});
  if (auto wrote = write_script(w.script); !wrote) {
    w.remove_all();
    return fail(wrote.error());
  }
  // The script path becomes $0, followed by the process id, staged copy and image as $1 to $3.
  auto script = ChildProcess::start(
      ChildSpec{{t.sh, w.script.string(), std::to_string(how.pid), w.staged.string(), image->string()},
                {}, {}, false, false, false});
  if (!script) {
    w.remove_all();
    return fail(kMacStartScriptPrefix + script.error());
  }
  // The script outlives this process; until then a thread of its own reaps it.
  std::thread([c = std::move(*script)]() mutable { c.wait(); }).detach();
  // Success means the script has started; the replacement itself waits until process how.pid is
  // gone.
  return done();
}

}  // namespace mirevol
