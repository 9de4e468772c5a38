// Finding the agent: the native program's search order, the refusal of planted programs, the
// script edition's walk, Node.js's places, and the la_detect report over fake programs.
#include "agent/agent_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "fake_programs.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::write_program;

// These are relative to a folder on the walk upwards. The release and debug builds differ in their
// first folder alone.
constexpr const char* kBuildAgent = "build/services/learning-agent/mirevol-agent";
constexpr const char* kDebugAgent = "build-san/services/learning-agent/mirevol-agent";
constexpr const char* kCli = "services/mirevol-agent/cli.mjs";

// Every test starts with no agent variables, an empty search path, a home folder of its own and
// a working folder deep inside its temporary folder.
class LocatorTest : public shelltest::ShellTest {
 protected:
  TempDir places;
  shelltest::ScopedEnv env;
  shelltest::ScopedCwd cwd;
  // Empty means that the program's own place is unknown, which leaves the working folder as the
  // start of the walk.
  std::optional<fs::path> exe;

  void SetUp() override {
    // USERPROFILE goes too, because it stands in for a blank HOME and could lead to a real Node.js
    // on the machine.
    for (const char* name : {"MIREVOL_AGENT_BIN", "MIREVOL_AGENT_CLI", "MIREVOL_NODE", "USERPROFILE"}) env.unset(name);
    env.set("HOME", (root() / "home").string());
    fs::create_directories(root() / "path");
    // The folder exists but is empty, so a node installed on the machine is not picked up until a
    // test puts one here.
    env.set("PATH", (root() / "path").string());
    cwd.enter(root() / "work");
  }

  fs::path root() const { return places.path(); }
  // Returns the full path, ready for an environment variable. The default mode 0755 passes the
  // check on guessed programs; a test of that check gives another mode.
  fs::path file(const fs::path& rel, const std::string& body = "exit 0", mode_t mode = 0755) {
    return write_program(root() / rel, body, mode);
  }
  // The search as the shell would start it, with the system's Node.js places moved under root.
  AgentSearch where() const {
    // Reads the working folder and exe at the moment of the call, so both must be set before it.
    return AgentSearch{fs::current_path(), exe, {root() / "usr/local/bin/node", root() / "usr/bin/node"}};
  }
};

// Compares found paths by the file they name; "" stands for nothing found.
std::string named(const std::optional<fs::path>& p) {
  if (!p) return "";
  std::error_code ec;
  // A found path may go through a link or hold .. steps; resolving both sides lets it equal the
  // plain path the test wrote.
  return fs::weakly_canonical(*p, ec).string();
}

// The paths are relative to a folder made for the one case. The program in exe is not created: it
// matters as a place to look from, not as a file.
struct NativeCase {
  const char* what;
  std::vector<const char*> files;
  const char* env_bin;  // relative to the test's folder; null: unset
  const char* cwd;
  const char* exe;  // null: unknown
  const char* expected;  // null: nothing found
};

TEST_F(LocatorTest, NativeAgentSearchOrder) {
  // Places near the program come before the walk up from the working folder, and that walk before
  // the one up from the program's folder. Within the walk nearness decides first, then release
  // before debug. The limit, traced: from r/1/2/3/4/5/6/7 the first ancestor is r/1/2/3/4/5/6 and
  // the seventh is r, which is found; one folder deeper r is the eighth and is not.
  const std::vector<NativeCase> cases = {
      {"MIREVOL_AGENT_BIN naming a file wins", {"x/agent", "app/bin/mirevol-agent"}, "x/agent", "w", "app/bin/mirevol",
       "x/agent"},
      {"MIREVOL_AGENT_BIN naming a folder is ignored", {"app/bin/mirevol-agent"}, "app", "w", "app/bin/mirevol",
       "app/bin/mirevol-agent"},
      {"MIREVOL_AGENT_BIN naming nothing is ignored", {"app/share/mirevol/mirevol-agent"}, "none", "w",
       "app/bin/mirevol", "app/share/mirevol/mirevol-agent"},
      {"beside the program before ../share/mirevol",
       {"app/bin/mirevol-agent", "app/share/mirevol/mirevol-agent"}, nullptr, "w", "app/bin/mirevol",
       "app/bin/mirevol-agent"},
      {"installed agent before a build output", {"app/bin/mirevol-agent", "w/build/services/learning-agent/mirevol-agent"},
       nullptr, "w", "app/bin/mirevol", "app/bin/mirevol-agent"},
      {"build output in the working folder's grandparent", {"repo/build/services/learning-agent/mirevol-agent"},
       nullptr, "repo/x/y", nullptr, "repo/build/services/learning-agent/mirevol-agent"},
      {"release before debug in one folder",
       {"repo/build/services/learning-agent/mirevol-agent", "repo/build-san/services/learning-agent/mirevol-agent"},
       nullptr, "repo", nullptr, "repo/build/services/learning-agent/mirevol-agent"},
      {"a nearer debug build before a farther release",
       {"repo/x/build-san/services/learning-agent/mirevol-agent", "repo/build/services/learning-agent/mirevol-agent"},
       nullptr, "repo/x", nullptr, "repo/x/build-san/services/learning-agent/mirevol-agent"},
      {"working folder before the program's folder",
       {"a/build/services/learning-agent/mirevol-agent", "b/build/services/learning-agent/mirevol-agent"}, nullptr,
       "a", "b/apps/mirevol", "a/build/services/learning-agent/mirevol-agent"},
      {"the program's build tree when the working folder has none", {"b/build/services/learning-agent/mirevol-agent"},
       nullptr, "a", "b/apps/desktop/shell/mirevol", "b/build/services/learning-agent/mirevol-agent"},
      {"seventh ancestor is the last folder walked", {"r/build/services/learning-agent/mirevol-agent"}, nullptr,
       "r/1/2/3/4/5/6/7", nullptr, "r/build/services/learning-agent/mirevol-agent"},
      {"eighth ancestor is not walked", {"r/build/services/learning-agent/mirevol-agent"}, nullptr,
       "r/1/2/3/4/5/6/7/8", nullptr, nullptr},
      {"nothing anywhere", {}, nullptr, "w", "app/bin/mirevol", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case, so no agent of an earlier case lies on the walk.
    TempDir tree;
    for (const char* f : c.files) write_program(tree.path() / f, "exit 0");
    if (c.env_bin) {
      env.set("MIREVOL_AGENT_BIN", (tree.path() / c.env_bin).string());
    } else {
      // Without this the value of an earlier case would still point the search at its agent.
      env.unset("MIREVOL_AGENT_BIN");
    }
    cwd.enter(tree.path() / c.cwd);
    exe = c.exe ? std::optional<fs::path>(tree.path() / c.exe) : std::nullopt;
    EXPECT_EQ(named(find_agent_bin(where())), c.expected ? named(tree.path() / c.expected) : "") << c.what;
  }
}

// A build folder of any name ("cmake -B out"): the program runs the agent of its own build tree,
// also when the working folder leads to another build's agent.
TEST_F(LocatorTest, TheAgentOfTheProgramsOwnBuildTree) {
  // The path leads from the program's folder to the agent of the same build, so it holds whatever
  // the build folder is called.
  const fs::path own = own_build_agent_path();
  ASSERT_FALSE(own.empty()) << "the build names where its agent lies";
  // Joining an absolute path to a folder drops the folder, and the cases below would then write
  // outside their temporary tree.
  ASSERT_FALSE(own.is_absolute());
  const struct {
    const char* what;
    const char* tree;  // the build folder, holding apps/desktop/shell/mirevol
    const char* other;  // another build's agent under the working folder, or null
  } cases[] = {
      {"a build folder called out", "out", nullptr},
      {"a build folder deep below the source", "a/b/c/d/e/f/g/h/i/j", nullptr},
      {"another build's agent up from the working folder", "out", "work/build/services/learning-agent/mirevol-agent"},
  };
  for (const auto& c : cases) {
    TempDir tree;
    const fs::path program_dir = tree.path() / c.tree / "apps/desktop/shell";
    // Takes out .. steps by text alone, without looking at the disk. The report is compared with
    // this text further down, so it must name the agent in the same short form.
    const fs::path agent = (program_dir / own).lexically_normal();
    write_program(agent, "exit 0");
    if (c.other) write_program(tree.path() / c.other, "exit 0");
    fs::create_directories(tree.path() / "work");
    cwd.enter(tree.path() / "work");
    exe = program_dir / "mirevol";
    // In the last case the walk from the working folder would reach the other build's agent; the
    // program's own build has to win over it.
    EXPECT_EQ(named(find_agent_bin(where())), named(agent)) << c.what;
    EXPECT_EQ(detect_agent(where())["bin"], agent.string()) << c.what;
  }
  // Planted there by someone else, it is not run.
  TempDir tree;
  const fs::path program_dir = tree.path() / "out/apps/desktop/shell";
  // Mode 0777 lets group and others write, so the place alone does not make the agent acceptable.
  write_program((program_dir / own).lexically_normal(), "exit 0", 0777);
  fs::create_directories(tree.path() / "work");
  cwd.enter(tree.path() / "work");
  exe = program_dir / "mirevol";
  EXPECT_FALSE(find_agent_bin(where()));
}

// A guessed program must be a regular file of this user or root that nobody else may write.
TEST_F(LocatorTest, PlantedProgramsAreNotRun) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool taken;
  };
  // The effective user is the one whose files count as own; when the tests run as root, that is
  // root itself.
  const uid_t me = ::geteuid();
  const uid_t someone = 54321;
  const std::vector<Case> cases = {
      {"own file, 0755", 0755, me, true},
      {"own file, 0500", 0500, me, true},
      {"group may write", 0775, me, false},
      {"others may write", 0757, me, false},
      {"someone else's file", 0755, someone, false},
  };
  for (const auto& c : cases) {
    TempDir tree;
    const fs::path agent = write_program(tree.path() / kBuildAgent, "exit 0", c.mode);
    const fs::path cli = write_program(tree.path() / kCli, "", c.mode);
    // The owner is changed only when the case asks for another one; -1 leaves the group as it is.
    // Giving a file away needs root, so for other users the case is skipped with a note and does
    // not fail.
    if (c.owner != me && (::chown(agent.c_str(), c.owner, -1) != 0 || ::chown(cli.c_str(), c.owner, -1) != 0)) {
      std::cout << "skipped \"" << c.what << "\": only root can give a file away\n";
      continue;
    }
    // The tree's root is the second ancestor of deep/er, so both programs are found by the walk
    // and count as guesses.
    cwd.enter(tree.path() / "deep/er");
    EXPECT_EQ(find_agent_bin(where()).has_value(), c.taken) << c.what;
    EXPECT_EQ(find_cli(where()).has_value(), c.taken) << c.what << " (script edition)";
    // The write bits decide: 0775 has the group's 020 and 0757 the others' 002, while 0755 and
    // 0500 have neither. The file's owner is checked as well, since the last case fails with mode
    // 0755.
    EXPECT_EQ(is_trusted_guess(agent), c.taken) << c.what;

    // A program the user named is theirs to run, whoever may write it.
    env.set("MIREVOL_AGENT_BIN", agent.string());
    EXPECT_EQ(named(find_agent_bin(where())), named(agent)) << c.what << " named in MIREVOL_AGENT_BIN";
    // The next case must go by the walk again, not by the name given here.
    env.unset("MIREVOL_AGENT_BIN");
  }
}

TEST_F(LocatorTest, AFolderOrALinkToOneIsNoGuessedProgram) {
  // A folder stands exactly where the walk expects the agent, so the refusal is about its kind and
  // not its place.
  fs::create_directories(root() / "work" / kBuildAgent);
  EXPECT_FALSE(find_agent_bin(where()));
  EXPECT_FALSE(is_trusted_guess(root() / "work" / kBuildAgent));
  const fs::path real = file("real-agent");
  // The empty folder has to go before a link can take its name.
  fs::remove(root() / "work" / kBuildAgent);
  fs::create_symlink(real, root() / "work" / kBuildAgent);
  EXPECT_EQ(named(find_agent_bin(where())), named(real)) << "a link to a trusted file counts as that file";
}

TEST_F(LocatorTest, ScriptEditionWalk) {
  struct Case {
    const char* what;
    const char* file;  // relative to the chain's folder d9; the working folder is d9/d8/.../d0
    bool found;
  };
  // The working folder is d0, so d1 is its first ancestor and d9 its ninth. The last folder walked
  // is the seventh, d7; looking in ../services from there reaches d8, the eighth, and leaves d9
  // out.
  const std::string chain = "d9/d8/d7/d6/d5/d4/d3/d2/d1/d0";
  const std::vector<Case> cases = {
      {"services/mirevol-agent/cli.mjs in the grandparent", "d9/d8/d7/d6/d5/d4/d3/d2/services/mirevol-agent/cli.mjs",
       true},
      {"mirevol-agent/cli.mjs in the working folder", "d9/d8/d7/d6/d5/d4/d3/d2/d1/d0/mirevol-agent/cli.mjs", true},
      {"../services from the last folder reaches the eighth ancestor", "d9/d8/services/mirevol-agent/cli.mjs", true},
      {"the ninth ancestor is out of reach", "d9/services/mirevol-agent/cli.mjs", false},
  };
  for (const auto& c : cases) {
    TempDir tree;
    write_program(tree.path() / c.file, "");
    cwd.enter(tree.path() / chain);
    EXPECT_EQ(named(find_cli(where())), c.found ? named(tree.path() / c.file) : "") << c.what;
  }

  TempDir tree;
  cwd.enter(tree.path() / "w");
  fs::create_directories(tree.path() / "folder.mjs");
  // A name that is not a file is passed over, and the walk from w finds nothing either.
  env.set("MIREVOL_AGENT_CLI", (tree.path() / "folder.mjs").string());
  EXPECT_FALSE(find_cli(where())) << "MIREVOL_AGENT_CLI naming a folder";
  // The user's choice may have any file name and lie off the walk.
  const fs::path named_cli = write_program(tree.path() / "elsewhere/any.mjs", "");
  env.set("MIREVOL_AGENT_CLI", named_cli.string());
  EXPECT_EQ(named(find_cli(where())), named(named_cli));
}

TEST_F(LocatorTest, NodeSearchOrder) {
  struct Case {
    const char* what;
    // Sets up the variables and files of one case, after the loop has cleared those of the case
    // before.
    std::function<void()> arrange;
    std::string expected;  // relative to root(); "node" is the bare name; "" nothing
  };
  // A node on the search path is judged by running it: with status 0 it is taken, with status 1 it
  // counts as not there although it printed a version.
  const auto node_on_path = [this](int status) {
    file("path/node", "echo v21.0.0; exit " + std::to_string(status));
  };
  const std::vector<Case> cases = {
      {"MIREVOL_NODE first",
       [&] {
         env.set("MIREVOL_NODE", file("custom/node").string());
         file("usr/bin/node");
       },
       "custom/node"},
      {"MIREVOL_NODE naming nothing is passed over",
       [&] {
         env.set("MIREVOL_NODE", (root() / "none").string());
         file("usr/bin/node");
       },
       "usr/bin/node"},
      {"system places in their order", [&] { file("usr/bin/node"); file("usr/local/bin/node"); },
       "usr/local/bin/node"},
      {"system place before the home folder", [&] { file("usr/bin/node"); file("home/.volta/bin/node"); },
       "usr/bin/node"},
      {"Volta before ~/.local", [&] { file("home/.local/bin/node"); file("home/.volta/bin/node"); },
       "home/.volta/bin/node"},
      {"~/.local before nvm", [&] { file("home/.nvm/versions/node/v20.0.0/bin/node"); file("home/.local/bin/node"); },
       "home/.local/bin/node"},
      {"nvm folders by name from high to low: 9 before 18",
       [&] {
         // The names are compared as text, where 9 sorts above 1. From high to low that gives
         // v9.11.2, v18.19.0, v10.0.0, so the first one wins.
         file("home/.nvm/versions/node/v18.19.0/bin/node");
         file("home/.nvm/versions/node/v9.11.2/bin/node");
         file("home/.nvm/versions/node/v10.0.0/bin/node");
       },
       "home/.nvm/versions/node/v9.11.2/bin/node"},
      {"an nvm folder without bin/node is passed over",
       [&] {
         // By name this folder would come first; having no program in it, it must not end the
         // search.
         fs::create_directories(root() / "home/.nvm/versions/node/v9.0.0");
         file("home/.nvm/versions/node/v18.0.0/bin/node");
       },
       "home/.nvm/versions/node/v18.0.0/bin/node"},
      {"a blank HOME gives way to USERPROFILE",
       [&] {
         env.set("HOME", " \t");
         env.set("USERPROFILE", (root() / "profile").string());
         file("profile/.local/bin/node");
       },
       "profile/.local/bin/node"},
      {"only on the search path", [&] { node_on_path(0); }, "node"},
      {"on the search path but failing", [&] { node_on_path(1); }, ""},
      {"nowhere", [] {}, ""},
  };
  for (const auto& c : cases) {
    // The cases share one root, so a node left from an earlier case in a place searched sooner
    // would win the next one.
    fs::remove_all(root() / "home");
    fs::remove_all(root() / "usr");
    fs::remove_all(root() / "custom");
    fs::remove_all(root() / "profile");
    fs::remove(root() / "path/node");
    env.unset("MIREVOL_NODE");
    env.unset("USERPROFILE");
    // One case blanks HOME, so it is set again for each.
    env.set("HOME", (root() / "home").string());
    c.arrange();
    const auto found = find_node(where());
    // The bare name is a command for the search path and names no file under root(), so it is
    // compared as it stands.
    if (c.expected == "node") {
      EXPECT_EQ(found, fs::path("node")) << c.what;
    } else {
      EXPECT_EQ(named(found), c.expected.empty() ? "" : named(root() / c.expected)) << c.what;
    }
  }
}

TEST_F(LocatorTest, DetectionReports) {
  const std::string reason = "未找到生成器：请构建 services/learning-agent，或安装 Node 18+ 与 Node 版 CLI";
  const auto path = [this](const char* rel) { return (root() / rel).string(); };
  // Builds the complete report as text. json sorts its keys, so comparing the texts checks all
  // eight members at once and also shows that there is no ninth.
  const auto report = [](std::string backend, std::string bin, std::string cli, bool interactive, std::string node,
                         bool ok, std::string why, std::string version) {
    return json{{"backend", backend}, {"bin", bin}, {"cli", cli}, {"interactive", interactive},
                {"node", node},       {"ok", ok},   {"reason", why}, {"version", version}}
        .dump();
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<std::string()> expected;
  };
  const std::vector<Case> cases = {
      {"native agent and Node with its script: the native one",
       [&] {
         // All three variables name something usable, yet the report leaves cli and node empty
         // once the native agent is chosen.
         env.set("MIREVOL_AGENT_BIN", file("agent/mirevol-agent").string());
         env.set("MIREVOL_NODE", file("n/node", "echo v20.1.0").string());
         env.set("MIREVOL_AGENT_CLI", file("s/cli.mjs", "").string());
       },
       [&] { return report("native", path("agent/mirevol-agent"), "", true, "", true, "", ""); }},
      {"Node with its script, version trimmed",
       [&] {
         env.set("MIREVOL_NODE", file("n/node", "printf '  v20.11.1\\n'").string());
         env.set("MIREVOL_AGENT_CLI", file("s/cli.mjs", "").string());
       },
       [&] { return report("node", "", path("s/cli.mjs"), true, path("n/node"), true, "", "v20.11.1"); }},
      {"Node whose version query fails",
       [&] {
         // The version printed before the failing exit is dropped, but the Node.js named by the
         // user still counts and the report stays ok.
         env.set("MIREVOL_NODE", file("n/node", "echo v20.1.0; exit 2").string());
         env.set("MIREVOL_AGENT_CLI", file("s/cli.mjs", "").string());
       },
       [&] { return report("node", "", path("s/cli.mjs"), true, path("n/node"), true, "", ""); }},
      {"Node only on the search path", [&] {
         // Found through the search path, Node.js is reported by its bare name and not by a full
         // path.
         file("path/node", "echo v18.0.0");
         env.set("MIREVOL_AGENT_CLI", file("s/cli.mjs", "").string());
       },
       [&] { return report("node", "", path("s/cli.mjs"), true, "node", true, "", "v18.0.0"); }},
      {"Node without a script", [&] { env.set("MIREVOL_NODE", file("n/node").string()); },
       [&] { return report("", "", "", false, path("n/node"), false, reason, ""); }},
      {"a script without Node", [&] { env.set("MIREVOL_AGENT_CLI", file("s/cli.mjs", "").string()); },
       [&] { return report("", "", path("s/cli.mjs"), false, "", false, reason, ""); }},
      {"nothing at all", [] {}, [&] { return report("", "", "", false, "", false, reason, ""); }},
  };
  for (const auto& c : cases) {
    // Clearing the variables is enough for the files under agent, n and s, which no search reaches
    // by itself. The node on the search path has to be deleted.
    for (const char* name : {"MIREVOL_AGENT_BIN", "MIREVOL_AGENT_CLI", "MIREVOL_NODE"}) env.unset(name);
    fs::remove(root() / "path/node");
    c.arrange();
    // When one half of the script edition is missing, the report still names the half that was
    // found, with ok and interactive false and the reason filled in.
    EXPECT_EQ(detect_agent(where()).dump(), c.expected()) << c.what;
  }
}

TEST_F(LocatorTest, PathsThatAreNotUtf8AreReportedWithReplacementCharacters) {
  cwd.enter(root() / "bad\xff" / "w");
  // The agent lies in the working folder's parent, so the odd byte becomes part of the path that
  // is reported.
  write_program(root() / "bad\xff" / kBuildAgent, "exit 0");
  const json got = detect_agent(where());
  // The byte ff cannot occur in UTF-8, and json refuses to write out such text. It is replaced by
  // U+FFFD, the bytes EF BF BD, so the reported path is for reading and no longer names the file.
  EXPECT_EQ(got["bin"], (root() / "bad\xEF\xBF\xBD" / kBuildAgent).string());
  EXPECT_EQ(got["ok"], true);
}

TEST_F(LocatorTest, LaDetectLooksAfreshAtEveryCall) {
  // The command takes the program's place from the shell, not from exe, so it is set here.
  shell.executable = root() / "app/bin/mirevol";
  const json none = route({{"cmd", "la_detect"}, {"args", json::object()}});
  EXPECT_EQ(none["ok"], true) << "never an error";
  // Finding no agent is a normal answer: the envelope is ok, and the ok inside its value says that
  // there is none.
  EXPECT_EQ(none["value"]["ok"], false);
  const fs::path agent = file("app/bin/mirevol-agent");
  const json got = route({{"cmd", "la_detect"}, {"args", json::object()}});
  EXPECT_EQ(got["value"]["bin"], agent.string());
  EXPECT_EQ(got["value"]["backend"], "native");
  // Written while the installed agent is still there. Deleting that one must let the next call go
  // on to this debug build in the working folder, which shows that no earlier result is kept.
  const fs::path debug = file(std::string("work/") + kDebugAgent);
  fs::remove(agent);
  EXPECT_EQ(route({{"cmd", "la_detect"}, {"args", json::object()}})["value"]["bin"], debug.string());
}

}  // namespace
}  // namespace mirevol
