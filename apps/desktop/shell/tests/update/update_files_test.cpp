// Downloading and opening update packages: the name alphabet, the downloads folder and its
// confinement, the installer search, and the signed-entry checks on Linux, against a loopback
// server with the real curl and a stand-in for the system's opener.
#include "update/update_files.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bounded_child.h"
#include "fake_programs.h"
#include "loopback_http.h"
#include "shell_fixture.h"
#include "support/ci.h"
#include "update/mac_update.h"
#include "update/update_zip.h"
#include "update_fixture.h"
#include "util/regular_file.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::HttpAnswer;
using shelltest::LoopbackHttp;
using shelltest::ScopedEnv;
using shelltest::spit;
using shelltest::TestSigner;

// Gives nothing when the attribute cannot be read and leaves errno as getxattr set it. The tests
// look at errno right afterwards to tell a file system without user attributes from a missing
// mark, so no other call may come between. The length comes from the return value, not from a
// closing zero byte.
std::optional<std::string> origin_mark(const fs::path& p) {
  char buf[4096];
  const ssize_t n = ::getxattr(p.c_str(), kOriginAttribute, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, size_t(n));
}

// Slashes are dropped and dots are kept, so "../../etc/x.zip" becomes the single name
// "....etcx.zip", which no longer leads out of a folder. Dropping can also change the kind:
// "setup.exe?x=1" turns into "setup.exex1", whose extension is no installer's.
TEST(UpdateName, KeepsOnlyThePermittedCharacters) {
  const struct {
    std::string raw, filtered;
    bool installer;
  } kCases[] = {
      {"两字 /Mirevol 1.2.DMG", "Mirevol1.2.DMG", true},
      {"setup.exe?x=1", "setup.exex1", false},
      {"", "", false},
      {"Mirevol_1.2-beta.msi", "Mirevol_1.2-beta.msi", true},
      {"../../etc/x.zip", "....etcx.zip", true},
      {"archive.tar.gz", "archive.tar.gz", false},
  };
  for (const auto& c : kCases) {
    const std::string got = filter_update_name(c.raw);
    EXPECT_EQ(got, c.filtered) << c.raw;
    // The filter keeps upper case, so "Mirevol1.2.DMG" counts as an installer because the
    // extension is lowered here.
    const std::string ext = lower_extension(got);
    EXPECT_EQ(ext == "exe" || ext == "msi" || ext == "zip" || ext == "dmg", c.installer) << c.raw;
  }
}

// One order for the page and the shell: core/version.js is tested against the same table. Digits
// as numbers of any length, a pre-release below its release, a leading "v" read as the version,
// build metadata ordering nothing.
TEST(UpdateVersionOrder, ThePagesTableOfVersions) {
  std::ifstream in(std::string(MIREVOL_WEB_DIR) + "/tests/fixtures/version-order.json");
  ASSERT_TRUE(in) << "the shared table of versions";
  const auto table = nlohmann::json::parse(in);
  // A table cut short would let the loop pass with little or nothing compared.
  ASSERT_GE(table.at("cases").size(), 30u);
  for (const auto& c : table.at("cases")) {
    // A row is two versions and the expected result. Comparing them both ways round also demands
    // that swapping the two flips the sign, and that equal versions give 0 twice.
    const std::string a = c.at(0), b = c.at(1);
    const int want = c.at(2);
    EXPECT_EQ(compare_versions(a, b), want) << a << " vs " << b;
    EXPECT_EQ(compare_versions(b, a), -want) << b << " vs " << a;
  }
}

// Only a regular file is a package: a FIFO under a package's name gives an error at once.
TEST(UpdatePackageDigest, ARegularFileIsHashedAndAFifoRefused) {
  TempDir dir;
  shelltest::spit(dir.path() / "Mirevol.exe", "abc");
  EXPECT_EQ(*file_sha256_hex(dir.path() / "Mirevol.exe"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const fs::path fifo = dir.path() / "Mirevol-fifo.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // bounded child turns such a wait into a failure instead of a test run that hangs.
  EXPECT_EQ(shelltest::in_bounded_child([&] { return file_sha256_hex(fifo).error(); }),
            std::string(kUpdateUnreadablePrefix) + kNotRegularFileText);
}

// Goes from the weakest source to the strongest: Downloads under HOME, then the entry in
// user-dirs.dirs, then XDG_DOWNLOAD_DIR. Each step adds a source that must win over those before
// it.
TEST(UpdateDownloadsFolder, FollowsTheXdgSettingsThenHome) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  // A setting of the machine that runs the test would otherwise decide the first answer.
  env.unset("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(*downloads_dir(), dir.path() / "Downloads");
  // The documents line comes first and must be passed over, and $HOME inside the value must be
  // expanded.
  spit(dir.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(*downloads_dir(), dir.path() / "下载");
  env.set("XDG_DOWNLOAD_DIR", "/srv/dl");
  EXPECT_EQ(*downloads_dir(), fs::path("/srv/dl"));
  env.unset("XDG_DOWNLOAD_DIR");
  // user-dirs.dirs is still there, but its value starts with $HOME, so without HOME neither it nor
  // the default yields a folder.
  env.unset("HOME");
  EXPECT_FALSE(downloads_dir().ok());
}

// The cases separate how a path is written from where it leads: "sub/../in.exe" stays inside,
// while "link/far.exe" begins with the folder's path and ends up in elsewhere.
TEST(UpdateDownloadsFolder, OnlyPackagesReallyInsideItPass) {
  TempDir dir;
  const fs::path dl = dir.path() / "Downloads";
  spit(dl / "in.exe", "x");
  // This path begins with the same text as the downloads path, so a plain comparison of strings
  // would accept it.
  spit(dir.path() / "Downloads2" / "near.exe", "x");
  spit(dir.path() / "elsewhere" / "far.exe", "x");
  fs::create_directory_symlink(dir.path() / "elsewhere", dl / "link");
  const struct {
    fs::path path;
    std::string expect;  // empty: accepted
  } kCases[] = {
      {dl / "in.exe", ""},
      {dl / "sub" / ".." / "in.exe", ""},
      {dl / "link" / "far.exe", kUpdateOutsideText},
      {dir.path() / "Downloads2" / "near.exe", kUpdateOutsideText},
      {dl / ".." / "elsewhere" / "far.exe", kUpdateOutsideText},
      {dl / "gone.exe", std::string(kUpdateMissingPrefix) + "No such file or directory"},
  };
  // "sub/.." resolves through the file system, so sub has to exist before the first lookup.
  fs::create_directories(dl / "sub");
  for (const auto& c : kCases) {
    const auto got = package_in_downloads(c.path.string(), dl);
    if (c.expect.empty()) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error();
      // An accepted package comes back as its resolved path, whichever way it was written.
      EXPECT_EQ(*got, fs::canonical(dl / "in.exe"));
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      EXPECT_EQ(got.error(), c.expect) << c.path;
    }
  }
  // The folder is handed over as a result that may hold an error. That error is passed on behind a
  // prefix, although the package itself exists.
  EXPECT_EQ(package_in_downloads((dl / "in.exe").string(), fail("no folder")).error(), "找不到下载目录：no folder");
}

// With app.exe beside sub/other.exe the sub-folder's file wins; within one folder a setup or
// install name beats the others, whatever its case. The file a/b/deep.msi is found, while
// a/b/c/deep.exe lies one folder too deep.
TEST(UpdateInstallerSearch, PrefersSubFoldersAndSetupNamesAndStopsAtDepthThree) {
  const struct {
    std::string name;
    std::vector<std::string> files;
    std::string expect;  // relative; empty: nothing found
  } kCases[] = {
      {"a sub-folder's find beats a plain top-level installer", {"app.exe", "sub/other.exe"}, "sub/other.exe"},
      {"a setup name wins over the first plain one", {"plain.exe", "MySetup.EXE"}, "MySetup.EXE"},
      {"install in the name, any case", {"a.msi", "b.msi", "Tool-INSTALLER.msi"}, "Tool-INSTALLER.msi"},
      {"two levels down is searched", {"a/b/deep.msi", "readme.txt"}, "a/b/deep.msi"},
      {"three levels down is not", {"a/b/c/deep.exe"}, ""},
      {"other kinds never count", {"app.dmg", "x.zip", "exe"}, ""},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    for (const auto& f : c.files) spit(dir.path() / f, "x");
    const auto got = find_installer(dir.path());
    if (c.expect.empty()) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, dir.path() / c.expect) << c.name;
    }
  }
}

// The commands as the page calls them, on the fake shell's Downloads folder.
class UpdateCommandTest : public shelltest::ShellTest {
 protected:
  const std::string installer = "MZ installer bytes";
  // The last entry climbs out of the folder the archive is unpacked into, and unpacking must not
  // write it.
  const std::string zip_bytes =
      shelltest::make_zip({{"Mirevol/", ""}, {"Mirevol/setup.exe", installer, true}, {"../evil.exe", "no"}});
  // The handler reads installer and zip_bytes through the fixture, so both are declared before the
  // server. The tampered file is one byte longer than the one its entry is signed for; other paths
  // answer 404.
  LoopbackHttp server{[this](const std::string& path) -> HttpAnswer {
    if (path == "/Mirevol-1.2.0.exe") return {200, "", installer};
    if (path == "/tampered.exe") return {200, "", installer + "!"};
    if (path == "/pkg.zip") return {200, "", zip_bytes};
    return {404, "", "not here"};
  }};
  TestSigner signer;
  fs::path downloads = dir.path() / "Downloads";
  ScopedEnv env;

  // Entries by this signer pass from here on, and those signed with another key do not.
  void SetUp() override { shell.signing_key = signer.public_b64(); }

  // Leaves the name out of the call when none is given; the file is then named after the last part
  // of the address.
  json download(const std::string& url, const json& entry, const json& name = nullptr) {
    json args = {{"url", url}, {"entry", entry}};
    if (!name.is_null()) args["name"] = name;
    return route({{"cmd", "download_update"}, {"args", args}});
  }
  json open(const fs::path& path, const json& entry) {
    return route({{"cmd", "open_update"}, {"args", {{"path", path.string()}, {"entry", entry}}}});
  }
  // A stand-in for xdg-open on the search path that writes down what it was asked to open, one
  // file per call. Each is written beside the folder and moved in whole, so a file in the
  // folder is complete.
  void fake_opener() {
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(opened);
    shelltest::write_program(bin / "xdg-open", "printf '%s' \"$1\" > \"" + opened.string() + ".$$\" && mv \"" +
                                                 opened.string() + ".$$\" \"" + opened.string() + "/$$\"");
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  // What the opener was asked to open, once it has been called at all (an opener never called
  // fails the wait after a minute, which no load reaches).
  std::vector<std::string> wait_for_opened() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Needs fake_opener to have run first: is_empty throws when the folder does not exist.
    while (fs::is_empty(opened) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(opened)) got.push_back(shelltest::slurp(e.path()));
    return got;
  }
  fs::path opened = dir.path() / "opened";
};

using Opened = std::vector<std::string>;

TEST_F(UpdateCommandTest, DownloadsASignedPackageAndMarksWhereItCameFrom) {
  const std::string url = server.url("/Mirevol-1.2.0.exe");
  spit(downloads / "Mirevol-1.2.0.exe", "an older download of that name");
  const json got = download(url, signer.entry("1.2.0", url, installer));
  ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
  const fs::path file = got["value"].get<std::string>();
  EXPECT_EQ(file, downloads / "Mirevol-1.2.0.exe");
  EXPECT_EQ(shelltest::slurp(file), installer) << "a checked package replaces the older file";
  // Mode 0644: all may read the package, its owner may write it, and nobody may execute it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  size_t entries = 0;
  each_entry(downloads, [&](const fs::path&) { return ++entries, false; });
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
  // The download names the program as every other request of the shell does.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].head.find("\r\nUser-Agent: Mirevol/1.0\r\n"), std::string::npos)
      << server.requests()[0].head;
  const auto mark = origin_mark(file);
  // A file system without user attributes cannot show the mark. After any other error the mark
  // stays empty and the comparison below fails.
  if (!mark && errno == ENOTSUP) NEEDS_IN_CI("a file system with user attributes");
  EXPECT_EQ(mark, url);
}

// The running version is 1.0.8 here. 1.0.8-rc comes before it and 1.0.8+1 ranks equal, because
// build metadata orders nothing, so neither is newer. The entry is judged before the network is
// used; in this table just the wrong checksum and the missing file are found after a request.
TEST_F(UpdateCommandTest, RefusesWhatIsNotTheSignedNewerPackage) {
  const std::string url = server.url("/Mirevol-1.2.0.exe");
  const std::string bad = server.url("/tampered.exe");
  // The signature covers the notes, so this change spoils it although address, version and
  // checksum still fit.
  json altered = signer.entry("1.2.0", url, installer);
  altered["notes"] = "changed after signing";
  json foreign = TestSigner(9).entry("1.2.0", url, installer);
  json unsigned_entry = signer.entry("1.2.0", url, installer);
  unsigned_entry.erase("signature");
  const struct {
    std::string name, url;
    json entry;
    std::string error;
    bool requested;  // whether the server was asked for the file
  } kCases[] = {
      {"tampered bytes", bad, signer.entry("1.2.0", bad, installer), kUpdateChecksumText, true},
      {"a replayed older entry", url, signer.entry("1.0.7", url, installer), kUpdateNotNewerText, false},
      {"the running version again", url, signer.entry("1.0.8", url, installer), kUpdateNotNewerText, false},
      {"a beta of the running version", url, signer.entry("1.0.8-beta.1", url, installer), kUpdateNotNewerText, false},
      {"a release candidate of the running version", url, signer.entry("1.0.8-rc", url, installer),
       kUpdateNotNewerText, false},
      {"an old entry written with a \"v\"", url, signer.entry("v1.0.0", url, installer), kUpdateNotNewerText, false},
      {"the running version with build metadata", url, signer.entry("1.0.8+1", url, installer), kUpdateNotNewerText,
       false},
      {"an entry changed after signing", url, altered, kUpdateBadSignatureText, false},
      {"another key's signature", url, foreign, kUpdateBadSignatureText, false},
      {"no signature", url, unsigned_entry, kUpdateUnsignedText, false},
      {"no entry at all", url, nullptr, kUpdateUnsignedText, false},
      {"an entry for another address", url, signer.entry("1.2.0", bad, installer), kUpdateUrlMismatchText, false},
      {"an entry that names no address", url,
       signer.sign({{"version", "1.2.0"}, {"notes", "修复"}, {"sha256", shelltest::sha256_hex(installer)}}),
       kUpdateUrlMismatchText, false},
      {"a missing file", server.url("/gone.exe"), signer.entry("1.2.0", server.url("/gone.exe"), installer),
       kUpdateDownloadFailedText, true},
  };
  for (const auto& c : kCases) {
    // The server keeps its requests from case to case, so what counts is the growth from here.
    const size_t before = server.requests().size();
    // The user's own file of that name outlives every refused or failed download, and no
    // partial download is left beside it.
    const fs::path own = downloads / fs::path(c.url).filename();
    spit(own, "the user's own file of that name");
    shelltest::expect_answer(download(c.url, c.entry), false, c.error, c.name);
    EXPECT_EQ(server.requests().size() > before, c.requested) << c.name;
    EXPECT_EQ(shelltest::slurp(own), "the user's own file of that name") << c.name;
    // The listing must hold the user's file and nothing else, which rules out a partial download
    // under any name.
    std::vector<std::string> left;
    each_entry(downloads, [&](const fs::path& p) { return left.push_back(p.filename().string()), false; });
    EXPECT_EQ(left, std::vector<std::string>{own.filename().string()}) << c.name;
    fs::remove(own);
  }
  // Comes last because the key is not put back. The same kind of entry is accepted while the shell
  // has its key, so the missing key alone causes the refusal.
  shell.signing_key.clear();
  shelltest::expect_answer(download(url, signer.entry("1.2.0", url, installer)), false, kUpdateNoKeyText,
                         "a build without a key");
}

TEST_F(UpdateCommandTest, ChecksAddressAndNameBeforeAnything) {
  // This entry does not fit the first four addresses, yet the answers are about the address or the
  // name: those checks come before the entry's.
  const json entry = signer.entry("1.2.0", "http://x/a.exe", installer);
  const struct {
    std::string url;
    json name;
    std::string error;
  } kCases[] = {
      {"HTTPS://x/a.exe", nullptr, "只支持 http(s) 地址"},
      {"http://x/" + std::string(2040, 'a'), nullptr, "地址过长"},
      {"http://x/dir/", nullptr, kUpdateNameText},
      {"http://x/setup.exe?x=1", nullptr, kUpdateNameText},
      {"http://x/a.exe", "说明.txt", kUpdateNameText},
  };
  for (const auto& c : kCases) shelltest::expect_answer(download(c.url, entry, c.name), false, c.error, c.url);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCommandTest, OpensASignedPackageWithTheSystemOpener) {
  fake_opener();
  const fs::path exe = downloads / "Mirevol-1.2.0.exe";
  spit(exe, installer);
  // No download comes before this: opening judges the file on disk by the signed version and
  // checksum.
  const json entry = signer.entry("1.2.0", "http://x/Mirevol-1.2.0.exe", installer);
  shelltest::expect_answer(open(exe, entry), true, "null", "open");
  EXPECT_EQ(wait_for_opened(), Opened{exe.string()});
}

// The signed checksum is that of the archive as a whole. The archive is unpacked into a folder
// named after it without the extension, and the installer found there is what gets opened. An
// upper-case .ZIP is recognised too.
TEST_F(UpdateCommandTest, UnpacksAnArchiveAndOpensTheInstallerInside) {
  fake_opener();
  const fs::path zip = downloads / "Pkg.ZIP";
  spit(zip, zip_bytes);
  const json entry = signer.entry("1.2.0", "http://x/Pkg.ZIP", zip_bytes);
  shelltest::expect_answer(open(zip, entry), true, "null", "open zip");
  const fs::path setup = downloads / "Pkg" / "Mirevol" / "setup.exe";
  EXPECT_EQ(wait_for_opened(), Opened{setup.string()});
  EXPECT_EQ(shelltest::slurp(setup), installer);
  // The entry "../evil.exe", taken from the folder Pkg, would land here.
  EXPECT_FALSE(fs::exists(downloads / "evil.exe"));
  // The unpacked installer gets its address from the signed entry, as the archive was written by
  // the test and has no mark to pass on.
  const auto mark = origin_mark(setup);
  if (!mark && errno == ENOTSUP) NEEDS_IN_CI("a file system with user attributes");
  EXPECT_EQ(mark, "http://x/Pkg.ZIP");
}

TEST_F(UpdateCommandTest, OpensNothingUnsignedChangedOrOutsideTheFolder) {
  fake_opener();
  const fs::path exe = downloads / "Mirevol-1.2.0.exe";
  spit(exe, installer + " with a change");
  spit(downloads / "notes.txt", installer);
  spit(dir.path() / "Downloads2" / "Mirevol-1.2.0.exe", installer);
  // Signed for the unchanged bytes. notes.txt and the copy in Downloads2 hold exactly these, so
  // their refusal has to come from the kind and the folder. The older entry in the table is signed
  // for the changed bytes, which leaves its version as the reason.
  const json entry = signer.entry("1.2.0", "http://x/Mirevol-1.2.0.exe", installer);
  const struct {
    std::string name;
    fs::path path;
    json entry;
    std::string error;
  } kCases[] = {
      {"changed after download", exe, entry, kUpdateChecksumText},
      {"no entry", exe, nullptr, kUpdateUnsignedText},
      {"an older signed entry", exe, signer.entry("1.0.0", "http://x/Mirevol-1.2.0.exe", installer + " with a change"),
       kUpdateNotNewerText},
      {"not an installer", downloads / "notes.txt", entry, kUpdateKindText},
      {"a sibling folder", dir.path() / "Downloads2" / "Mirevol-1.2.0.exe", entry, kUpdateOutsideText},
  };
  for (const auto& c : kCases) shelltest::expect_answer(open(c.path, c.entry), false, c.error, c.name);
  // The opener is started before a call answers, so one started by a refused call would have
  // started before the good package's: that one's file is the sign the openers have run.
  const fs::path good = downloads / "Mirevol-1.2.1.exe";
  spit(good, installer);
  shelltest::expect_answer(open(good, signer.entry("1.2.1", "http://x/Mirevol-1.2.1.exe", installer)), true, "null",
                         "a good package after them");
  // A single entry is expected: an opener started by a refused call would have added another.
  EXPECT_EQ(wait_for_opened(), Opened{good.string()});
}

// The image exists and lies in the downloads folder, so the refusal is due to the system and not
// to the path.
TEST_F(UpdateCommandTest, InstallingADiskImageIsLeftToMacOS) {
  spit(downloads / "Mirevol-1.2.0.dmg", "image");
  const json got =
      route({{"cmd", "install_update_mac"}, {"args", {{"path", (downloads / "Mirevol-1.2.0.dmg").string()}}}});
  shelltest::expect_answer(got, false, kMacNotOnThisSystemText, "install_update_mac");
}

}  // namespace
}  // namespace mirevol
