// The backup and export writers: extension checks, where they may write (paths the save dialog
// answered, the documents folder), links at the target, and the atomic replace.
#include "store/backup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell_fixture.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;

using shelltest::slurp;

// Calls the writers directly, without a shell. `saved` holds the paths they accept as chosen, and
// `documents` is asked for the folder where bare backup names go.
class BackupFilesTest : public ::testing::Test {
 protected:
  shelltest::TempDir dir;
  SavedPaths saved;
  fs::path docs() const { return dir.path() / "Documents"; }
  DocumentsDir documents = [this]() -> Result<fs::path> { return docs(); };
  // A path the save dialog answered.
  std::string chosen(const std::string& name) {
    // Only the text of the path is recorded; neither the file nor its folder is created. A test
    // that needs something at the path makes the parent folder itself.
    const std::string p = (dir.path() / "chosen" / name).string();
    saved.record(p);
    return p;
  }
  // Nothing but the named files in the folder: no temporary file stays behind.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list. Capitals sort before small letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BackupFilesTest, BackupTargetsAndRefusals) {
  struct Case {
    const char* what;
    std::string path;
    bool ok;
    std::string answer;  // the path written, or the error text
  };
  const std::string picked = chosen("备份.jsonl");
  const std::string picked_upper = chosen("Backup.JSON");
  // Absolute paths must match a recorded one letter for letter; relative paths lose their folders
  // and land in documents. So "../../escape.json" becomes "escape.json" there. The extension is
  // compared without regard to case, yet the name is written as given. ".json" passes the
  // extension check and fails on its name, while an empty path already fails on the extension. The
  // last row names a file the first row has written, but its extra "." makes it a different text.
  const std::vector<Case> cases = {
      {"a path the dialog answered", picked, true, picked},
      {"an upper-case extension", picked_upper, true, picked_upper},
      {"a bare name goes to the documents folder", "Backup.JSON", true, (docs() / "Backup.JSON").string()},
      {"a relative path keeps only its name", "sub/dir/x.jsonl", true, (docs() / "x.jsonl").string()},
      {"parent steps are dropped with the folders", "../../escape.json", true, (docs() / "escape.json").string()},
      {"another extension", "notes.txt", false, kBackupExtensionText},
      {"an extension only inside the name", "a.json.txt", false, kBackupExtensionText},
      {"an empty path", "", false, kBackupExtensionText},
      {"a name that is only the extension", ".json", false, kBackupNameText},
      {"such a name below a folder", "x/.json", false, kBackupNameText},
      {"a hidden name", "sub/.backup.jsonl", false, kBackupNameText},
      {"an absolute path nobody chose", (dir.path() / "elsewhere.json").string(), false, kNotChosenText},
      {"a chosen path spelled differently", (dir.path() / "chosen" / "." / "备份.jsonl").string(), false,
       kNotChosenText},
  };
  for (const auto& c : cases) {
    const auto r = write_backup_file(saved, documents, c.path, "{\"v\":1}\n");
    // Stops at the first row with the wrong outcome and prints whichever side the result holds,
    // since only that side can be read.
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.what;
    if (r.ok()) {
      EXPECT_EQ(slurp(*r), "{\"v\":1}\n") << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
  // The three accepted relative rows, and nothing from the refused ones. The test never made this
  // folder, so the writer did.
  EXPECT_EQ(names_in(docs()), (std::vector<std::string>{"Backup.JSON", "escape.json", "x.jsonl"}));
}

TEST_F(BackupFilesTest, ExportTargetsAndRefusals) {
  struct Case {
    const char* what;
    std::string path;
    bool ok;
    std::string answer;
  };
  const std::string html = chosen("paper.HTML");
  const std::string doc = chosen("sub/paper.doc");
  const std::string pdf = chosen("paper.pdf");
  // Exports have no documents folder to fall back on, so a relative path is refused, not
  // redirected. The pdf row was chosen and still fails: the dialog's answer does not override the
  // extension check. The doc row lies in a folder that does not exist yet.
  const std::vector<Case> cases = {
      {"html in capitals, into a new folder", html, true, html},
      {"doc", doc, true, doc},
      {"pdf is not an export format", pdf, false, kExportExtensionText},
      {"an absolute path nobody chose", (dir.path() / "x.txt").string(), false, kNotChosenText},
      {"a relative path is never one the dialog answered", "paper.txt", false, kNotChosenText},
  };
  for (const auto& c : cases) {
    const auto r = write_export_file(saved, c.path, "<p>卷</p>");
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.what;
    if (r.ok()) {
      EXPECT_EQ(slurp(*r), "<p>卷</p>") << c.what;
    }
  }
  // A relative path would have been resolved against the working folder of the test process, so
  // that is where this looks.
  EXPECT_FALSE(fs::exists("paper.txt"));
}

TEST_F(BackupFilesTest, ALinkAtTheTargetIsRefusedAndItsFileLeftAlone) {
  const fs::path victim = dir.path() / "victim.json";
  std::ofstream(victim) << "untouched";
  // The link's own path is recorded as chosen, which leaves the link itself as the only reason to
  // refuse it.
  const std::string picked = chosen("link.json");
  fs::create_directories(fs::path(picked).parent_path());
  fs::create_symlink(victim, picked);
  fs::create_directories(docs());
  // The same trap on the other road, where a bare name leads to the documents folder.
  fs::create_symlink(victim, docs() / "doc-link.jsonl");

  EXPECT_EQ(write_backup_file(saved, documents, picked, "new").error(), kTargetIsLinkText);
  EXPECT_EQ(write_export_file(saved, picked, "new").error(), kTargetIsLinkText);
  EXPECT_EQ(write_backup_file(saved, documents, "doc-link.jsonl", "new").error(), kTargetIsLinkText);
  EXPECT_EQ(slurp(victim), "untouched");
  // A rename over the link would also have left the victim untouched, so the link must be seen to
  // survive as well.
  EXPECT_TRUE(fs::is_symlink(picked));
}

TEST_F(BackupFilesTest, AnExistingFileIsReplacedWholeThroughARename) {
  const std::string picked = chosen("progress.json");
  fs::create_directories(fs::path(picked).parent_path());
  // The old content is 100 bytes and the new one 5, so a leftover tail would show in the
  // comparison.
  std::ofstream(picked) << std::string(100, 'o');
  // A file that the state store's fixed temporary name would have hit stays as it is.
  std::ofstream(dir.path() / "chosen" / "progress.tmp") << "the user's own";
  struct stat before;
  ASSERT_EQ(::stat(picked.c_str(), &before), 0);

  ASSERT_TRUE(write_export_file(saved, picked, "short").ok());
  EXPECT_EQ(slurp(picked), "short");
  struct stat after;
  ASSERT_EQ(::stat(picked.c_str(), &after), 0);
  // The new file exists beside the old one until the rename, so the two cannot share an inode
  // number.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file was renamed into place, not written in place";
  EXPECT_EQ(slurp(dir.path() / "chosen" / "progress.tmp"), "the user's own");
  EXPECT_EQ(names_in(dir.path() / "chosen"), (std::vector<std::string>{"progress.json", "progress.tmp"}));
}

TEST_F(BackupFilesTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string picked = chosen("dir-in-the-way.json");
  // This also creates the parent folder, so the temporary file can be written and the failure
  // comes at the last step. Renaming a file onto a folder gives EISDIR, whose system text is the
  // expected error.
  fs::create_directories(fs::path(picked));  // a folder where the file should go: the rename fails
  const auto r = write_backup_file(saved, documents, picked, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::strerror(EISDIR));
  // Only the folder is left, so the temporary file was removed after the failed rename.
  EXPECT_EQ(names_in(dir.path() / "chosen"), (std::vector<std::string>{"dir-in-the-way.json"}));
}

TEST_F(BackupFilesTest, ADocumentsFolderThatCannotBeResolvedGivesItsText) {
  const DocumentsDir none = []() -> Result<fs::path> { return fail("找不到文档目录：HOME 未设置"); };
  // A bare name is used because it needs the documents folder. The resolver's error text comes
  // through unchanged.
  EXPECT_EQ(write_backup_file(saved, none, "b.json", "x").error(), "找不到文档目录：HOME 未设置");
}

// The page's road: the save dialog answers a path, then the command writes there.
class SaveCommandTest : public shelltest::ShellTest {
 protected:
  // The choice has to be set first: route() closes the dialog right after sending the message, and
  // the dialog answers with whatever `choice` holds then.
  json save_dialog(const std::string& answer) {
    dialogs.choice = std::vector<std::string>{answer};
    return route({{"cmd", "dialog.save"}, {"args", {{"options", {{"title", "导出题目"}}}}}});
  }
  // Both write commands take the same arguments, so one helper serves them; the contents are the
  // two characters "{}".
  json write(const char* command, const std::string& path) {
    return route({{"cmd", command}, {"args", {{"path", path}, {"contents", "{}"}}}});
  }
};

TEST_F(SaveCommandTest, OnlyWhatTheDialogAnsweredIsWritten) {
  const std::string path = (dir.path() / "out" / "q.jsonl").string();
  // The same path is refused now and accepted after the dialog, so the dialog's answer is what
  // makes the difference.
  shelltest::expect_answer(write("write_export_file", path), false, kNotChosenText, "before the dialog");
  shelltest::expect_answer(write("write_backup_file", path), false, kNotChosenText, "before the dialog");
  // Answers are compared as JSON text, so the expected path is dumped too and carries its quotes
  // and escapes.
  shelltest::expect_answer(save_dialog(path), true, json(path).dump(), "dialog");
  shelltest::expect_answer(write("write_export_file", path), true, json(path).dump(), "export");
  // One answer from the dialog serves both commands: the first write does not use up the record.
  shelltest::expect_answer(write("write_backup_file", path), true, json(path).dump(), "backup");
  EXPECT_EQ(slurp(path), "{}");

  // A cancelled dialog records nothing.
  dialogs.choice = std::nullopt;
  route({{"cmd", "dialog.save"}, {"args", {{"options", json::object()}}}});
  // A path that no dialog answered, so it is still refused after the cancelled one.
  shelltest::expect_answer(write("write_export_file", (dir.path() / "other.json").string()), false, kNotChosenText,
                         "after a cancel");
}

// No dialog is opened first: a bare backup name needs no recorded choice. The folder is the one
// FakeShell reports, "Documents" under its data folder.
TEST_F(SaveCommandTest, ABareBackupNameGoesToTheShellsDocumentsFolder) {
  shelltest::expect_answer(write("write_backup_file", "Backup.JSON"), true,
                         json((dir.path() / "Documents" / "Backup.JSON").string()).dump(), "documents");
}

}  // namespace
}  // namespace mirevol
