// The documents folder on Linux: the variable, the user-dirs.dirs line, the ~/Documents default.
#include "app/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "bounded_child.h"
#include "fake_shell.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;

// Sets or clears a variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied before the change, because the pointer from getenv may stop being
  // valid once the environment is modified. An empty optional clears the variable, which is
  // different from setting it to an empty string.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the earlier state, including "was not set". Nested objects for one variable unwind
  // correctly because they are destroyed in reverse order.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned: the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DocumentsDir, WhereTheDocumentsFolderIsFound) {
  shelltest::TempDir dir;
  const std::string home = dir.path().string();
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::optional<std::string> user_dirs;  // the contents of ~/.config/user-dirs.dirs
    std::string expected;
  };
  // An absolute variable wins over the settings file, while a relative one falls through to the
  // next source. Results are compared as strings, so the value "$HOME/" keeps its trailing slash.
  const std::vector<Case> cases = {
      {"nothing set", std::nullopt, std::nullopt, home + "/Documents"},
      {"the variable", "/data/docs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/data/docs"},
      {"a relative variable is ignored", "docs", std::nullopt, home + "/Documents"},
      {"a localised folder under home", std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n",
       home + "/文档"},
      {"an absolute folder", std::nullopt, "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      {"home itself", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home + "/"},
      {"a line that is not quoted is passed over", std::nullopt, "XDG_DOCUMENTS_DIR=$HOME/x\n", home + "/Documents"},
      {"a relative value is passed over", std::nullopt, "XDG_DOCUMENTS_DIR=\"docs\"\n", home + "/Documents"},
      {"$HOMEX is not $HOME", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOMEX\"\n", home + "/Documents"},
  };
  const EnvVar home_var("HOME", home);
  // Cleared so that the lookup goes to .config under the temporary home and not to a folder set in
  // the tester's own environment.
  const EnvVar config_var("XDG_CONFIG_HOME", std::nullopt);
  for (const auto& c : cases) {
    const EnvVar docs_var("XDG_DOCUMENTS_DIR", c.variable);
    // Without this, a row that has no settings file would read the one left by an earlier row.
    fs::remove_all(dir.path() / ".config");
    if (c.user_dirs) {
      fs::create_directories(dir.path() / ".config");
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before documents_dir reads it.
      std::ofstream(dir.path() / ".config" / "user-dirs.dirs") << *c.user_dirs;
    }
    auto got = documents_dir();
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(got->string(), c.expected) << c.what;
  }
}

TEST(DocumentsDir, ConfigHomeAndAMissingHome) {
  shelltest::TempDir dir;
  const EnvVar docs_var("XDG_DOCUMENTS_DIR", std::nullopt);
  {
    // This home need not exist: $HOME is replaced as text. The settings file is found directly in
    // the configuration folder, which here lies outside the home.
    const EnvVar home_var("HOME", "/home/nobody-here");
    const EnvVar config_var("XDG_CONFIG_HOME", dir.path().string());
    std::ofstream(dir.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(documents_dir()->string(), "/home/nobody-here/Papers");
  }
  // Created after the inner block has restored HOME. With neither the documents variable nor a
  // home there is nothing to build a default from, so the result is an error.
  const EnvVar no_home("HOME", std::nullopt);
  EXPECT_EQ(documents_dir().error(), "找不到文档目录：HOME 未设置");
}

// The settings file is someone else's: a FIFO or a device there gives the default at once.
TEST(DocumentsDir, AFifoOrADeviceAsTheSettingsFileGivesTheDefault) {
  shelltest::TempDir dir;
  const EnvVar docs_var("XDG_DOCUMENTS_DIR", std::nullopt);
  const EnvVar home_var("HOME", dir.path().string());
  const EnvVar config_var("XDG_CONFIG_HOME", dir.path().string());
  const fs::path file = dir.path() / "user-dirs.dirs";
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
  // an end, so a plain open-and-read would hang on the first and grow on the second.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, [&] { fs::create_symlink("/dev/zero", file); }}) {
    // Removes the link itself and not the device it points to. In the first round there is nothing
    // to remove, which is not an error.
    fs::remove(file);
    make();
    // The forked child inherits the variables set above. A hang comes back as the text "timed out"
    // and fails the comparison.
    EXPECT_EQ(shelltest::in_bounded_child([] { return documents_dir()->string(); }),
              (dir.path() / "Documents").string());
  }
}

// Two launches on one data folder share one lock, whatever runtime folder each was given.
TEST(InstanceDir, TheDataFolderWhateverTheRuntimeFolder) {
  EnvVar data("XDG_DATA_HOME", "/d/data");
  for (const std::optional<std::string>& runtime : {std::optional<std::string>("/run/a"), std::optional<std::string>("/run/b"),
                                                   std::optional<std::string>()}) {
    // Replaced in each round: two different folders, then no variable, and the expected directory
    // stays the same.
    EnvVar run("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(*instance_dir("com.mirevol.app"), fs::path("/d/data/com.mirevol.app")) << runtime.value_or("unset");
  }
}

}  // namespace
}  // namespace mirevol
