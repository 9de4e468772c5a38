// The file store: name rules, file layout, listings and the atomic replace.
#include "store/state_store.h"

#include "store/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "bounded_child.h"
#include "fake_shell.h"
#include "util/regular_file.h"

namespace mirevol::store {
namespace {

namespace fs = std::filesystem;
using shelltest::TempDir;

using shelltest::slurp;

// Runs the disk store in a temporary folder, through its three roads: the state file, the subjects
// and the blobs. Tests prepare the disk behind the store's back with put, links, FIFOs and resized
// files, then judge the store by the text it returns and by what slurp and entries find. The steps
// inside a write are reached through write_atomic, with a callback that ends the process before
// the rename and a replaceable sync call. That sync call and the records it fills are shared by
// the whole process, so the test that replaces it must put the old one back.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The folder's entries by name, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  // Hidden names are included, so a leftover temporary file shows up here although the store's
  // listings skip it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified. After sorting, names with a leading dot come before those that
  // start with a letter, which the crash tests rely on when they index the result.
  std::sort(names.begin(), names.end());
  return names;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The app folder is not created here, so a test can tell whether a call made it. The callback
  // reads dir through this, and dir is declared first.
  StateStore store{[this]() -> Result<fs::path> { return dir.path() / "app"; }};
  fs::path state() const { return dir.path() / "app" / "state"; }
};

// Each folder's key rule, with the one text it refuses with.
TEST(StoreNames, KeyRules) {
  struct Rule {
    const char* what;
    // Gives nothing for an accepted key and the refusal text otherwise.
    KeyCheck check;
    const char* refusal;
    std::vector<std::pair<std::string, bool>> keys;  // key, accepted
  };
  // The length limits are inclusive: 80 for a subject id, 100 for a blob name. A subject id takes
  // no dot; a blob name takes single dots, even at its end, but not at its start or two in a row.
  // The key with a NUL is built with its length, since a plain literal would stop at "a".
  const std::vector<Rule> rules = {
      {"subject id", safe_sid, "非法的科目 id",
       {{"abc", true}, {std::string(80, 'a'), true}, {"A-z_09", true}, {std::string(81, 'a'), false},
        {"", false}, {"a.b", false}, {"a/b", false}, {"a b", false},
        {"\xE7\xA7\x91", false}, {"..", false}, {std::string("a\0b", 3), false}}},
      {"blob name", safe_name, "非法的存储名",
       {{"a.b", true}, {"bank.current", true}, {std::string(100, 'x'), true}, {"edit-1a47e90b-abc", true},
        {"a.", true}, {std::string(101, 'x'), false}, {".hidden", false}, {"a..b", false},
        {"a/b", false}, {"", false}, {"a b", false}, {"\xC3\xA9", false}}},
  };
  for (const auto& rule : rules) {
    for (const auto& [key, ok] : rule.keys) {
      const auto bad = rule.check(key);
      EXPECT_EQ(!bad, ok) << rule.what << " \"" << key << '"';
      if (bad) {
        EXPECT_EQ(*bad, rule.refusal) << rule.what;
      }
    }
  }
}

TEST_F(StoreTest, StateReadBeforeAnyWriteIsNullAndCreatesTheFolder) {
  auto r = store.state_read();
  ASSERT_TRUE(r.ok()) << r.error();
  // A read has three outcomes: an error, success without a text, and success with one. A file that
  // was never written is the second.
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(fs::is_directory(state()));
}

TEST_F(StoreTest, FileLayoutAndRoundTrips) {
  ASSERT_TRUE(store.state_write("{\"at\":1}").ok());
  ASSERT_TRUE(store.subjects().write("abc", "科目").ok());
  ASSERT_TRUE(store.blobs().write("a.b", "blob").ok());
  ASSERT_TRUE(store.blobs().write("bank.current", "x").ok());
  EXPECT_EQ(slurp(state() / "state.json"), "{\"at\":1}");
  EXPECT_EQ(slurp(state() / "subjects" / "abc.json"), "科目");
  // The suffix is appended to the whole name, so the dot in "a.b" is not taken for an extension.
  EXPECT_EQ(slurp(state() / "blobs" / "a.b.json"), "blob");
  EXPECT_EQ(slurp(state() / "blobs" / "bank.current.json"), "x");
  EXPECT_EQ(store.subjects().read("abc")->value(), "科目");
  EXPECT_EQ(store.blobs().read("a.b")->value(), "blob");
  EXPECT_FALSE(store.blobs().read("missing")->has_value());
  // Nothing but the targets stays behind after successful writes.
  EXPECT_EQ(entries(state() / "blobs"), (std::vector<std::string>{"a.b.json", "bank.current.json"}));
  // Private files: only the user may read the study data.
  EXPECT_EQ(fs::status(state() / "state.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, DeleteSucceedsTwice) {
  ASSERT_TRUE(store.subjects().write("abc", "1").ok());
  EXPECT_EQ(*store.subjects().list(), std::vector<std::string>{"abc"});
  EXPECT_TRUE(store.subjects().remove("abc").ok());
  // The file is already gone here, and that counts as success. The blob below was never written at
  // all.
  EXPECT_TRUE(store.subjects().remove("abc").ok());
  EXPECT_TRUE(store.subjects().list()->empty());
  EXPECT_TRUE(store.blobs().remove("never-there").ok());
}

TEST_F(StoreTest, RefusedNamesTouchNothing) {
  EXPECT_EQ(store.subjects().write("../x", "1").error(), "非法的科目 id");
  EXPECT_EQ(store.subjects().read(std::string(81, 'a')).error(), "非法的科目 id");
  EXPECT_EQ(store.blobs().write("../../evil", "1").error(), "非法的存储名");
  EXPECT_EQ(store.blobs().remove(".x").error(), "非法的存储名");
  // Covers the write, the read and the remove above: none of them may get as far as creating the
  // data folder.
  EXPECT_FALSE(fs::exists(dir.path() / "app")) << "the name is checked before any folder is made";
}

TEST_F(StoreTest, ListingsKeepOnlyValidJsonNamesSorted) {
  // Both folders get the same files. "a.b.json" is a valid blob but no valid subject, since ids
  // take no dot. ".json" leaves an empty name, and "c.JSON" fails because the suffix is compared
  // with its case.
  for (const char* f : {"b.json", "a.json", "x.tmp", "x.txt", "bad name.json", "a.b.json", ".json", "c.JSON"}) {
    put(state() / "subjects" / f, "1");
    put(state() / "blobs" / f, "1");
  }
  EXPECT_EQ(*store.subjects().list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*store.blobs().list(), (std::vector<std::string>{"a", "a.b", "b"}));
}

TEST_F(StoreTest, ContentsThatAreNotUtf8AreAReadErrorNotNull) {
  // The byte \xff cannot occur in UTF-8. Reporting an error keeps a damaged file apart from one
  // that was never saved.
  put(state() / "blobs" / "raw.json", "\xff\xfe");
  auto r = store.blobs().read("raw");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::strerror(EILSEQ));
}

// What another program (or a broken disk) put at a stored name: a FIFO nobody writes or a link to
// a device is refused at once, and the next write of that name replaces it, so the page starts
// on its web storage and saves to disk again.
TEST_F(StoreTest, AFifoOrADeviceAtAStoredNameIsRefusedAndReplacedByTheNextWrite) {
  // One stored file with its read and write calls, so that all three roads go through the same
  // checks.
  struct Road {
    const char* what;
    fs::path file;
    std::function<Result<TextOrNothing>()> read;
    std::function<Status(std::string_view)> write;
  };
  const std::vector<Road> roads = {
      {"state", state() / "state.json", [&] { return store.state_read(); },
       [&](std::string_view t) { return store.state_write(t); }},
      {"blob", state() / "blobs" / "ai_chat.json", [&] { return store.blobs().read("ai_chat"); },
       [&](std::string_view t) { return store.blobs().write("ai_chat", t); }},
      {"subject", state() / "subjects" / "abc.json", [&] { return store.subjects().read("abc"); },
       [&](std::string_view t) { return store.subjects().write("abc", t); }},
  };
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a plain
  // open and read would hang or grow without limit.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> hostile = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& road : roads) {
    for (const auto& [kind, make] : hostile) {
      fs::create_directories(road.file.parent_path());
      // The round before left a regular file here, and both mkfifo and create_symlink fail on a
      // name that exists. For a link, remove takes the link and not its target.
      fs::remove(road.file);
      make(road.file);
      // The read runs in a bounded child, so a read that blocks fails this case and does not hang
      // the whole run.
      const std::string got = shelltest::in_bounded_child([&] {
        const auto r = road.read();
        return r ? std::string("read") : r.error();
      });
      EXPECT_EQ(got, kNotRegularFileText) << road.what << ", " << kind;
      // The write has to replace the directory entry: opening the name and writing would send the
      // text into the FIFO or the device.
      ASSERT_TRUE(road.write(R"({"v":2})").ok()) << road.what << ", " << kind;
      EXPECT_EQ(road.read()->value(), R"({"v":2})") << road.what << ", " << kind;
    }
  }
}

// The store's bound is the import budget, on both sides: what it would not read back is not written.
TEST_F(StoreTest, StoredFilesAreBoundedAtTheImportBudget) {
  const fs::path target = state() / "blobs" / "big.json";
  // Creates the file that resize_file then stretches; it does not create one itself.
  ASSERT_TRUE(store.blobs().write("big", "old").ok());
  // Sparse files: the bound is checked before any byte is read.
  fs::resize_file(target, kMaxStoredTextBytes + 1);
  EXPECT_EQ(store.blobs().read("big").error(), too_large_text(kMaxStoredTextBytes));
  // Exactly at the bound the file is read. The stretched part reads as zero bytes, which are valid
  // UTF-8, so the text check passes as well.
  fs::resize_file(target, kMaxStoredTextBytes);
  const auto exact = store.blobs().read("big");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ((*exact)->size(), kMaxStoredTextBytes);
  const std::string over(kMaxStoredTextBytes + 1, 'x');
  EXPECT_EQ(store.blobs().write("big", over).error(), kStoredTextTooLargeText);
  // Had the refused text been written, the size would be one byte larger.
  EXPECT_EQ(fs::file_size(target), kMaxStoredTextBytes) << "the refused write left the file as it was";
}

TEST_F(StoreTest, AFailedWriteRemovesItsTemporaryFile) {
  // A folder in the target's place: the rename fails after the temporary file was written.
  fs::create_directories(state() / "subjects" / "abc.json" / "inside");
  auto r = store.subjects().write("abc", "new");
  ASSERT_FALSE(r.ok());
  // The system refuses to rename a file over a folder with EISDIR, and that text is passed on
  // unchanged.
  EXPECT_EQ(r.error(), std::strerror(EISDIR));
  EXPECT_EQ(entries(state() / "subjects"), std::vector<std::string>{"abc.json"});
}

TEST_F(StoreTest, ALinkAtAnOldTemporaryNameIsNeverWrittenThrough) {
  ASSERT_TRUE(store.blobs().write("k", "old").ok());
  const fs::path victim = dir.path() / "victim";
  put(victim, "untouched");
  // A writer that used the predictable name k.tmp would follow this link and overwrite the victim.
  fs::create_symlink(victim, state() / "blobs" / "k.tmp");
  ASSERT_TRUE(store.blobs().write("k", "new").ok());
  EXPECT_EQ(slurp(victim), "untouched");
  EXPECT_EQ(store.blobs().read("k")->value(), "new");
}

// Two writers of one state file (two windows once shared one data folder): each write has its
// own temporary file, so every read sees one writer's whole contents, never a mix of both.
TEST_F(StoreTest, TwoWritersNeverMixTheirContents) {
  // Different letters and lengths make a mix or a cut visible: a read must equal one of the two
  // texts completely.
  const std::string a(256 * 1024, 'a'), b(192 * 1024, 'b');
  // Puts a file in place before the reader starts, because a read that finds none counts as torn.
  ASSERT_TRUE(store.state_write(a).ok());
  // Each writer lowers this when done, and the reading loop ends at zero. It is atomic because
  // three threads use it.
  std::atomic<int> writers{2};
  std::atomic<int> failures{0};
  const auto writer = [&](const std::string& text) {
    for (int i = 0; i < 150; ++i) {
      if (!store.state_write(text).ok()) ++failures;
    }
    --writers;
  };
  std::thread first(writer, a), second(writer, b);
  int reads = 0, torn = 0;
  while (writers > 0) {
    const auto got = store.state_read();
    ++reads;
    if (!got.ok() || !got->has_value() || (**got != a && **got != b)) ++torn;
  }
  first.join();
  second.join();
  // A write also clears away leftovers of dead writers. If one thread took the other's unfinished
  // file for such a leftover, the other's rename would fail and be counted here.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(entries(state()), std::vector<std::string>{"state.json"}) << "no temporary file is left";
}

TEST_F(StoreTest, ACrashBetweenTemporaryFileAndRenameLeavesTheOldFile) {
  ASSERT_TRUE(store.state_write("old").ok());
  const fs::path target = state() / "state.json";
  // The callback runs between the finished temporary file and the rename. The write happens in a
  // child process, and _exit runs no destructors there, so the temporary file stays on disk for
  // the checks below. Exit code 7 proves that the callback was reached.
  EXPECT_EXIT(write_atomic(target, "new", [] { ::_exit(7); }), ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(slurp(target), "old");
  const auto left = entries(state());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".state.json.")) << left[0];
  EXPECT_EQ(slurp(state() / left[0]), "new") << "the crash happened after the temporary file was complete";
  EXPECT_EQ(store.state_read()->value(), "old");
  ASSERT_TRUE(store.state_write("newer").ok());
  EXPECT_EQ(slurp(target), "newer");
  EXPECT_EQ(entries(state()), std::vector<std::string>{"state.json"})
      << "the next successful write removes what the crashed one left";
}

// Only what a writer that died left is removed: a living writer's file of the same target, and
// the files of other targets, stay.
TEST_F(StoreTest, TheCleanUpLeavesALivingWritersFileAndOtherTargetsAlone) {
  const fs::path target = state() / "blobs" / "k0.json";
  ASSERT_TRUE(store.blobs().write("k0", "old").ok());
  // Leaves one temporary file of a dead writer for k0 and one for k1.
  for (const char* name : {"k0", "k1"}) {
    EXPECT_EXIT(write_atomic(state() / "blobs" / (std::string(name) + ".json"), "crashed", [] { ::_exit(7); }),
                ::testing::ExitedWithCode(7), "");
  }
  // This one belongs to the running test process and stays open during the store's write to the
  // same target.
  auto living = TemporaryFile::create(target);
  ASSERT_TRUE(living.ok()) << living.error();
  const fs::path living_path = living->path();
  ASSERT_EQ(entries(state() / "blobs").size(), 4u) << "k0.json and three temporary files";
  ASSERT_TRUE(store.blobs().write("k0", "new").ok());
  auto left = entries(state() / "blobs");
  // Its suffix is not predictable, so it is taken out before the remaining names are checked by
  // position.
  std::erase(left, living_path.filename().string());
  ASSERT_EQ(left.size(), 2u);
  // The prefix ".k1.json." is nine characters long; the random part follows it.
  EXPECT_EQ(left[0].substr(0, 9), ".k1.json.") << "another target's file stays";
  EXPECT_EQ(left[1], "k0.json");
  EXPECT_TRUE(fs::exists(living_path)) << "a living writer's file stays";
  ASSERT_TRUE(living->close().ok());
  ASSERT_TRUE(living->replace_target().ok()) << "and it can still take the target's place";
  // The rename used up the living writer's temporary name, so three entries became two.
  EXPECT_EQ(entries(state() / "blobs").size(), 2u) << "k0.json and k1's file";
}

// What a sync saw: a folder or a file, its inode, and whether the target already held "new".
struct SeenSync {
  bool folder;
  ino_t inode;
  // Places the sync in time: false means before the rename, true means after it.
  bool target_new;
};
// watching_sync is a free function without captures, so its records and settings live in globals.
std::vector<SeenSync> seen_syncs;
fs::path watched_target;
int folder_sync_errno = 0;  // what a folder sync fails with; 0 for success

// Stands in for the real sync: it records what the descriptor refers to and what the target holds
// at that moment. Folder syncs can be made to fail; a file is passed on to fsync.
int watching_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  const bool folder = S_ISDIR(st.st_mode);
  seen_syncs.push_back({folder, st.st_ino, slurp(watched_target) == "new"});
  if (folder && folder_sync_errno != 0) {
    errno = folder_sync_errno;
    return -1;
  }
  return ::fsync(fd);
}

// The temporary file is synced before the rename and the folder after it: without the folder a
// crash could bring back the old file after the write had answered.
TEST_F(StoreTest, TheFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  struct Case {
    const char* name;
    int folder_errno;
    std::string error;
  };
  // EINVAL from the folder sync is tolerated and the write still succeeds. EIO is reported,
  // although the rename has already happened by then.
  const std::vector<Case> cases = {
      {"both syncs succeed", 0, ""},
      {"a file system that cannot sync a folder", EINVAL, ""},
      {"the folder sync fails", EIO, std::strerror(EIO)},
  };
  // A failed ASSERT leaves the test early; the destructor still puts the normal sync call back for
  // the tests that follow.
  struct Restore {
    ~Restore() { set_sync_call(nullptr); }
  } restore;
  set_sync_call(watching_sync);
  watched_target = state() / "state.json";
  for (const auto& c : cases) {
    // The write of "old" must succeed in each round, so the error left by the round before is
    // switched off first. Its syncs are then cleared, and just those of "new" are counted.
    folder_sync_errno = 0;
    ASSERT_TRUE(store.state_write("old").ok()) << c.name;
    seen_syncs.clear();
    folder_sync_errno = c.folder_errno;
    const auto wrote = write_atomic(watched_target, "new");
    EXPECT_EQ(wrote.ok() ? "" : wrote.error(), c.error) << c.name;
    // Holds in the EIO case too: an error from the folder sync does not mean that the old contents
    // are still there.
    EXPECT_EQ(slurp(watched_target), "new") << c.name;
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(watched_target.c_str(), &file), 0);
    ASSERT_EQ(::stat(state().c_str(), &folder), 0);
    ASSERT_EQ(seen_syncs.size(), 2u) << c.name;
    EXPECT_FALSE(seen_syncs[0].folder) << c.name;
    // A rename keeps the inode, so the target's number now is the one its temporary file had when
    // it was synced.
    EXPECT_EQ(seen_syncs[0].inode, file.st_ino) << c.name << ": the file synced is the one renamed";
    EXPECT_FALSE(seen_syncs[0].target_new) << c.name << ": the file is synced before the rename";
    EXPECT_TRUE(seen_syncs[1].folder) << c.name;
    EXPECT_EQ(seen_syncs[1].inode, folder.st_ino) << c.name << ": the target's own folder";
    EXPECT_TRUE(seen_syncs[1].target_new) << c.name << ": the folder is synced after the rename";
  }
  EXPECT_EQ(entries(state()), std::vector<std::string>{"state.json"}) << "no temporary file is left";
}

// Root may write anywhere, so the check runs as an unprivileged user when the tests run as root.
TEST_F(StoreTest, AWriteIntoAReadOnlyFolderFailsWithTheSystemText) {
  ASSERT_TRUE(store.blobs().write("k", "old").ok());
  const fs::path blobs = state() / "blobs";
  const auto run = [&] {
    // The group goes first, because after setuid the process may no longer change it. Exit code 90
    // means the rights could not be dropped, and 91 that the write succeeded against expectation.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    auto r = write_atomic(blobs / "k.json", "new");
    if (r.ok()) ::_exit(91);
    std::fprintf(stderr, "error=%s\n", r.error().c_str());
    ::_exit(0);
  };
  fs::permissions(dir.path(), fs::perms::all);  // the unprivileged user must reach the folder
  fs::permissions(dir.path() / "app", fs::perms::all);
  fs::permissions(state(), fs::perms::all);
  // Read and execute still allow listing and entering the folder, but no new entry. The write
  // therefore fails when it creates its temporary file, and k.json is not touched.
  fs::permissions(blobs, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string("error=") + std::strerror(EACCES));
  fs::permissions(blobs, fs::perms::owner_all);
  EXPECT_EQ(store.blobs().read("k")->value(), "old");
  EXPECT_EQ(entries(blobs), std::vector<std::string>{"k.json"});
}

TEST(StoreTemporaryNames, AHiddenNameThatNoListingCounts) {
  // The temporary file sits in the target's own folder, since a rename works only within one file
  // system. The leading dot and the ending behind .json keep it out of the listings.
  EXPECT_EQ(temporary_template_for("/s/state.json"), "/s/.state.json.XXXXXX");
  EXPECT_EQ(temporary_template_for("/s/blobs/bank.current.json"), "/s/blobs/.bank.current.json.XXXXXX");
}

TEST(StoreDataFolder, AFolderThatCannotBeResolvedPassesItsText) {
  // The folder comes from a callback, so failing to find it is an ordinary error that each call
  // can return.
  StateStore store([]() -> Result<fs::path> { return fail("no home"); });
  EXPECT_EQ(store.state_read().error(), "no home");
  EXPECT_EQ(store.blobs().list().error(), "no home");
  // Here both the name and the folder are bad; getting the name's text shows which check runs
  // first.
  EXPECT_EQ(store.blobs().write(".bad", "x").error(), "非法的存储名") << "names are checked first";
}

}  // namespace
}  // namespace mirevol::store
