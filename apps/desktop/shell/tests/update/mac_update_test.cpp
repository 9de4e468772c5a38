// The macOS installation against stand-ins for hdiutil, ditto, xattr, codesign and the shell
// that record their arguments, and the install script itself, run as a copy pointed at
// stand-ins for mv, osascript, xattr, open and the applications folder.
#include "update/mac_update.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "fake_programs.h"
#include "fake_shell.h"
#include "update/update_files.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::ScopedEnv;
using shelltest::slurp;
using shelltest::spit;
using shelltest::TempDir;
using shelltest::write_program;

// Each stand-in appends "name|arg|arg|..." to the log. Files in the control folder steer them:
// image/ is what a mount shows, mount-fails and ditto-fails make those steps fail, SIGNED and
// TEAM inside a bundle are what codesign reports.
class MacInstallTest : public ::testing::Test {
 public:  // the table's steps reach into the fixture
  TempDir dir;
  ScopedEnv env;
  fs::path control = dir.path() / "control";
  fs::path downloads = dir.path() / "Downloads";
  fs::path temp = dir.path() / "tmp";
  fs::path image = downloads / "Mirevol 1.2.dmg";
  fs::path running = dir.path() / "Running" / "Mirevol.app";
  MacInstall how;

  void SetUp() override {
    const fs::path bin = dir.path() / "bin";
    // printf repeats its format for each argument, so "hdiutil detach -force /m" is logged as
    // "hdiutil|detach|-force|/m|". The tests rely on the closing bar to match whole arguments. F
    // stays set for the rest of each program.
    const std::string log = "printf '%s|' \"$(basename \"$0\")\" \"$@\" >> '" + (control / "log").string() + "'; echo >> '" +
                            (control / "log").string() + "'\nF='" + control.string() + "'\n";
    // The positions follow the expected command lines: in "attach -nobrowse -readonly -noautoopen
    // -mountpoint DIR" the folder is the sixth argument, in "detach -force DIR" the third.
    // Attaching copies the image's content into the folder and detaching empties it again, so that
    // it can be removed as after a real unmount.
    write_program(bin / "hdiutil", log +
                                       "if [ \"$1\" = attach ]; then [ -f \"$F/mount-fails\" ] && exit 1; "
                                       "cp -R \"$F/image/.\" \"$6\"/; exit 0; fi\n"
                                       "if [ \"$1\" = detach ]; then rm -rf \"$3\"/* \"$3\"/.[!.]*; fi");
    // Logs before it fails, so a failed copy still counts as attempted in the table of failures.
    write_program(bin / "ditto", log + "[ -f \"$F/ditto-fails\" ] && exit 1; cp -R \"$1\" \"$2\"");
    write_program(bin / "xattr", log);
    // The bundle is the fourth argument of a verification and the third of the call that shows the
    // signature. The team goes to standard error, where the real codesign prints it.
    write_program(bin / "codesign", log +
                                        "if [ \"$1\" = --verify ]; then [ -f \"$4/SIGNED\" ]; exit $?; fi\n"
                                        "if [ -f \"$3/TEAM\" ]; then echo \"TeamIdentifier=$(cat \"$3/TEAM\")\" >&2;"
                                        " else echo 'TeamIdentifier=not set' >&2; fi");
    write_program(bin / "sh", log);
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    fs::create_directories(control);
    fs::create_directories(temp);
    spit(image, "disk image");
    spit(running / "TEAM", "TEAM1");
    how = MacInstall{MacTools{}, 4242, temp, running};
    how.tools.sh = (bin / "sh").string();
  }

  // Info.plist holds the bundle's own name, which lets a test tell where a renamed copy came from.
  // An empty team writes no TEAM file, and codesign then reports "not set".
  void image_holds(const std::string& bundle, const std::string& team, bool is_signed = true) {
    spit(control / "image" / bundle / "Contents" / "Info.plist", bundle);
    if (!team.empty()) spit(control / "image" / bundle / "TEAM", team);
    if (is_signed) spit(control / "image" / bundle / "SIGNED", "");
  }
  std::string log() { return slurp(control / "log"); }
  Status install(const fs::path& p) { return install_update_mac_impl(p.string(), downloads, how); }
};

TEST_F(MacInstallTest, RefusesBeforeMountingWhatIsNotADiskImageInDownloads) {
  spit(dir.path() / "Elsewhere" / "x.dmg", "x");
  spit(downloads / "x.zip", "x");
  spit(downloads / "x.DMG.txt", "x");
  // "x.DMG.txt" has the right extension in the wrong place: the last one decides.
  const struct {
    fs::path path;
    std::string error;
  } kCases[] = {
      {dir.path() / "Elsewhere" / "x.dmg", kUpdateOutsideText},
      {downloads / "x.zip", kMacOnlyDmgText},
      {downloads / "x.DMG.txt", kMacOnlyDmgText},
      {downloads / "none.dmg", std::string(kUpdateMissingPrefix) + "No such file or directory"},
  };
  for (const auto& c : kCases) EXPECT_EQ(install(c.path).error(), c.error) << c.path;
  // An empty log means that not even hdiutil was called, an empty temp that no work folder was
  // left.
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(MacInstallTest, FailuresLeaveNoMountNoStagedCopyAndNoScript) {
  const struct {
    std::string name;
    std::function<void(MacInstallTest&)> arrange;
    std::string error;
    // Whether a detach and a ditto call must show in the log.
    bool detached, copied;
  } kCases[] = {
      {"mount fails", [](MacInstallTest& t) { spit(t.control / "mount-fails", ""); }, kMacMountFailedText, false, false},
      {"no application in the image", [](MacInstallTest& t) { spit(t.control / "image" / "README", "x"); },
       kMacNoBundleText, true, false},
      {"only an upper-case .APP", [](MacInstallTest& t) { t.image_holds("Mirevol.APP", "TEAM1"); }, kMacNoBundleText,
       true, false},
      {"copy fails", [](MacInstallTest& t) { t.image_holds("Mirevol.app", "TEAM1"), spit(t.control / "ditto-fails", ""); },
       kMacCopyFailedText, true, true},
      {"unsigned update", [](MacInstallTest& t) { t.image_holds("Mirevol.app", "TEAM1", false); }, kMacSignatureText,
       true, true},
      {"another team", [](MacInstallTest& t) { t.image_holds("Mirevol.app", "OTHER"); }, kMacSignatureText, true, true},
      {"update without a team", [](MacInstallTest& t) { t.image_holds("Mirevol.app", ""); }, kMacSignatureText, true,
       true},
      {"running application unsigned, update without a team",
       [](MacInstallTest& t) {
         // Both sides now report "not set". Two missing teams are equal as text but must not pass
         // as the same team.
         fs::remove(t.running / "TEAM");
         t.image_holds("Mirevol.app", "");
       },
       kMacSignatureText, true, true},
  };
  for (const auto& c : kCases) {
    // Clears the log, the steering files and the image of the case before. TEAM is written again
    // below because one case deletes it.
    fs::remove_all(control);
    fs::create_directories(control);
    spit(running / "TEAM", "TEAM1");
    c.arrange(*this);
    EXPECT_EQ(install(image).error(), c.error) << c.name;
    const std::string seen = log();
    EXPECT_NE(seen.find("hdiutil|attach|-nobrowse|-readonly|-noautoopen|-mountpoint|"), std::string::npos) << c.name;
    // A mount that failed has nothing to detach; the later failures must still detach.
    EXPECT_EQ(seen.find("|detach|-force|") != std::string::npos, c.detached) << c.name;
    EXPECT_EQ(seen.find("ditto|") != std::string::npos, c.copied) << c.name;
    EXPECT_EQ(seen.find("sh|"), std::string::npos) << c.name;
    // The work folder has to go too, with the mount point and any staged copy in it.
    EXPECT_TRUE(fs::is_empty(temp)) << c.name;
    EXPECT_TRUE(fs::exists(image)) << c.name;
  }
}

// The image holds Other.app, so this covers both the choice of a bundle with another name and its
// staging as Mirevol.app.
TEST_F(MacInstallTest, StagesASignedApplicationOfTheSameTeamAndStartsTheScript) {
  image_holds("Other.app", "TEAM1");
  ASSERT_TRUE(install(image).ok()) << log();
  // The full name of the work folder is not known beforehand, so it is taken as the single entry
  // of temp.
  ASSERT_EQ(std::distance(fs::directory_iterator(temp), {}), 1);
  const fs::path work = fs::directory_iterator(temp)->path();
  EXPECT_TRUE(work.filename().string().starts_with("mirevol-update-4242-"));
  struct stat st;
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  // The mask drops the file type bits. Mode 0700 keeps other users out of the folder that holds
  // the copy and the script.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path staged = work / "Mirevol.app";
  EXPECT_EQ(slurp(staged / "Contents" / "Info.plist"), "Other.app");
  EXPECT_FALSE(fs::exists(work / "mnt"));
  EXPECT_EQ(slurp(work / "install.sh"), kMacInstallScript);
  ASSERT_EQ(::stat((work / "install.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string seen = log();
  EXPECT_NE(seen.find("xattr|-dr|com.apple.quarantine|" + staged.string() + "|"), std::string::npos) << seen;
  // The script's arguments in their order: process id, staged copy, image. The image is expected
  // with its links resolved, since a temporary folder on macOS often lies behind one.
  const std::string started = "sh|" + (work / "install.sh").string() + "|4242|" + staged.string() + "|" +
                              fs::canonical(image).string() + "|";
  // The installation does not wait for the script, so its log line may appear after the call has
  // returned.
  EXPECT_TRUE(shelltest::eventually([&] { return log().find(started) != std::string::npos; }))
      << "the install script was not started: " << log();
}

TEST(MacBundleChoice, TakesMirevolAppWhereverItStandsElseTheFirstApp) {
  // The loop makes every entry a folder, so README is passed over for its name and not its kind.
  // The match is case-sensitive: Mirevol.APP does not count.
  const struct {
    std::vector<std::string> entries;
    std::string expect;
  } kCases[] = {
      {{"Aaa.app", "Mirevol.app", "Zzz.app"}, "Mirevol.app"},
      {{"Other.app", "README"}, "Other.app"},
      {{"Mirevol.APP", "notes.txt"}, ""},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    for (const auto& e : c.entries) fs::create_directories(dir.path() / e);
    const auto got = choose_bundle(dir.path());
    EXPECT_EQ(got ? got->filename().string() : "", c.expect);
  }
}

// The script as shipped, with its fixed system paths pointed at stand-ins.
class InstallScriptTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path control = dir.path() / "control";
  // The space would split an unquoted path, $HOME would expand, and the semicolon and quotes would
  // break up a command they were pasted into, so missing quoting shows as a failure.
  fs::path odd = dir.path() / "we ird $HOME;'q\"";  // never interpreted by a shell
  fs::path staged = odd / "Mirevol.app";
  fs::path image = odd / "Mirevol 1.2.dmg";
  // Not created by SetUp. A test that writes into it gets the plain move; one that leaves it
  // missing gets the administrator prompt.
  fs::path apps = dir.path() / "Apps";
  fs::path script = odd / "install.sh";

  void SetUp() override {
    const fs::path bin = dir.path() / "bin";
    // One argument per line here, since the prompt's arguments are compared one by one and may
    // hold any other character.
    const std::string log = "for a in \"$(basename \"$0\")\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                            (control / "log").string() + "'\nF='" + control.string() + "'\n";
    write_program(bin / "mv", log + "[ -f \"$F/mv-fails\" ] && exit 1; exec /bin/mv \"$@\"");
    // Stands in for the administrator prompt: cancelled, or the privileged move done.
    write_program(bin / "osascript", log + "[ -f \"$F/cancel\" ] && exit 1; eval last=\\${$#}; mkdir -p '" +
                                         apps.string() + "'; rm -rf '" + (apps / "Mirevol.app").string() +
                                         "'; /bin/mv \"$last\" '" + (apps / "Mirevol.app").string() + "'");
    write_program(bin / "xattr", log);
    write_program(bin / "open", log);
    std::string text = kMacInstallScript;
    auto swap = [&](const std::string& from, const fs::path& to) {
      // The search goes on behind the inserted text. The replacement for /bin/mv itself ends in
      // /bin/mv, so resuming at the same place would find it again without end.
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.string().size()) {
        text.replace(at, from.size(), to.string());
      }
    };
    swap("/usr/bin/osascript", bin / "osascript");
    swap("/usr/bin/xattr", bin / "xattr");
    swap("/usr/bin/open", bin / "open");
    swap("/bin/mv", bin / "mv");
    swap("/Applications", apps);
    fs::create_directories(control);
    spit(script, text);
    spit(staged / "new", "new version");
    spit(image, "image");
  }

  // Runs the copy for a process that has already ended; answers its exit code.
  int run_script() {
    // Waiting reaps the child. Until then its process id would still exist, and the script is
    // meant to see a process that is gone.
    auto gone = ChildProcess::start(ChildSpec{{"true"}, {}, {}, false, false, false});
    const pid_t pid = gone->pid();
    gone->wait();
    auto sh = ChildProcess::start(
        ChildSpec{{"/bin/sh", script.string(), std::to_string(pid), staged.string(), image.string()}, {}, {}, false,
                  false, false});
    return sh->wait().code.value_or(-1);
  }
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::ifstream in(control / "log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool called(const std::string& program) {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), program) != lines.end();
  }
};

TEST_F(InstallScriptTest, ReplacesTheApplicationWithoutAPromptWhenTheFolderIsWritable) {
  spit(apps / "Mirevol.app" / "old", "old version");
  ASSERT_EQ(run_script(), 0);
  EXPECT_EQ(slurp(apps / "Mirevol.app" / "new"), "new version");
  // The old bundle must be replaced as a whole; a merge of the two would leave this file behind.
  EXPECT_FALSE(fs::exists(apps / "Mirevol.app" / "old"));
  EXPECT_FALSE(fs::exists(image));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_FALSE(called("osascript"));
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The last program run is open, with a single argument: the installed bundle, not the staged
  // one.
  EXPECT_EQ(lines[lines.size() - 2], "open");
  EXPECT_EQ(lines.back(), (apps / "Mirevol.app").string());
}

TEST_F(InstallScriptTest, AsksForAdministratorRightsWithThePathOnlyAsARunArgument) {
  // A folder that does not exist is not writable, even for root.
  ASSERT_EQ(run_script(), 0);
  const auto lines = log();
  const auto at = std::find(lines.begin(), lines.end(), "osascript");
  ASSERT_NE(at, lines.end());
  // The prompt's arguments reach up to the next logged program, xattr, which the script calls
  // after the move.
  std::vector<std::string> args(at + 1, std::find(at, lines.end(), "xattr"));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), staged.string());
  std::string source;
  // The arguments before the last are the AppleScript source and its options. The odd folder's
  // name must not turn up there: the path travels as data, and AppleScript quotes it for the
  // privileged shell.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    EXPECT_EQ(args[i].find(odd.filename().string()), std::string::npos) << args[i];
    source += args[i] + "\n";
  }
  EXPECT_NE(source.find("quoted form of (item 1 of argv)"), std::string::npos) << source;
  EXPECT_NE(source.find("with administrator privileges"), std::string::npos) << source;
  EXPECT_EQ(slurp(apps / "Mirevol.app" / "new"), "new version");
  EXPECT_TRUE(called("open"));
}

TEST_F(InstallScriptTest, StopsWithoutReopeningWhenTheMoveOrThePromptFails) {
  const struct {
    std::string name, control_file;
    bool apps_writable;
  } kCases[] = {{"the move fails", "mv-fails", true}, {"the prompt is cancelled", "cancel", false}};
  for (const auto& c : kCases) {
    fs::remove_all(control);
    // Without the folder the second case reaches the prompt; the first case puts it back by
    // writing a file into it.
    fs::remove_all(apps);
    spit(control / c.control_file, "");
    if (c.apps_writable) spit(apps / "keep", "");
    EXPECT_EQ(run_script(), 1) << c.name;
    EXPECT_FALSE(called("open")) << c.name;
    // What another attempt needs is still there: the image, the script and the staged copy.
    EXPECT_TRUE(fs::exists(image)) << c.name;
    EXPECT_TRUE(fs::exists(script)) << c.name;
    EXPECT_TRUE(fs::exists(staged / "new")) << c.name;
  }
}

}  // namespace
}  // namespace mirevol
