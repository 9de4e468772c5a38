// Unpacking update archives: entries that climb out are skipped, sizes are held to the 2 GiB
// bound both as declared and as really inflated, and nothing is written through a link.
#include "update/update_zip.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "fake_shell.h"
#include "update_fixture.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using shelltest::make_zip;
using shelltest::TempDir;
using shelltest::ZipItem;

// The tests put an archive in a fresh TempDir, hand its path to extract_update_zip, and check both
// the returned value and what lies on disk. The result holds the installer's path on success and
// an error text otherwise. Unpacking goes to a folder beside the archive, named after it without
// the extension, so the archive's name decides which paths are checked. The stream here is a
// temporary that closes at the end of its statement, so the bytes are written before the path is
// returned.
fs::path write_zip(const fs::path& at, const std::vector<ZipItem>& items) {
  std::ofstream(at, std::ios::binary) << make_zip(items);
  return at;
}

TEST(UpdateZip, UnpacksStoredAndDeflatedEntriesAndSkipsThoseThatClimbOut) {
  TempDir dir;
  const auto zip = write_zip(dir.path() / "Mirevol-1.2.zip", {
                                                                   {"../outside.exe", "x"},
                                                                   {"/abs.exe", "x"},
                                                                   {"a/../../up.exe", "x"},
                                                                   {std::string("nul\0.exe", 8), "x"},
                                                                   {"docs/", ""},
                                                                   {"docs/readme.txt", "read me", true},
                                                                   {"bin/tool.exe", std::string(100000, 'z'), true},
                                                               });
  const auto got = extract_update_zip(zip);
  ASSERT_TRUE(got.ok()) << got.error();
  // Only the last extension is dropped, so the dot in the version stays in the folder name.
  const fs::path out = dir.path() / "Mirevol-1.2";
  EXPECT_EQ(*got, out / "bin" / "tool.exe");
  EXPECT_EQ(shelltest::slurp(out / "bin" / "tool.exe"), std::string(100000, 'z'));
  EXPECT_EQ(shelltest::slurp(out / "docs" / "readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(dir.path() / "outside.exe"));
  // From the unpacking folder, a/../../up.exe resolves to one level above it, right beside the
  // archive.
  EXPECT_FALSE(fs::exists(dir.path() / "up.exe"));
  EXPECT_FALSE(fs::exists("/abs.exe"));
  // The entry's name holds a NUL as its fourth byte. Treated as a C string it would be cut to
  // "nul", so that is the file to look for.
  EXPECT_FALSE(fs::exists(out / "nul"));
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UpdateZip, HoldsDeclaredAndInflatedSizesToTheBound) {
  // The bound covers the entries together: a.exe adds 1 byte, so 2 * kGiB - 1 for b.exe totals
  // exactly 2147483648, and 2 * kGiB totals one more. Both values fit in 32 unsigned bits.
  const uint32_t kGiB = 1u << 30;
  const std::string big(300000, 'b');
  // The 2 GiB cases declare sizes their data does not have: the bound is checked before writing.
  const struct {
    std::string name;
    std::vector<ZipItem> items;
    std::string error;
    bool first_file_written;
  } kCases[] = {
      // Exactly 2 GiB declared passes the bound; the entry then fails only because its data is short.
      {"2 GiB declared", {{"a.exe", "x"}, {"b.exe", "y", false, 2 * kGiB - 1}}, "解压失败：条目数据与目录不符：b.exe",
       true},
      {"one byte over 2 GiB", {{"a.exe", "x"}, {"b.exe", "y", false, 2 * kGiB}}, kUnzipTooLargeText, true},
      {"an entry inflating past its declared size", {{"a.exe", "x"}, {"bomb.exe", big, true, 1000}}, kUnzipTooLargeText,
       true},
      {"an entry shorter than declared", {{"short.exe", "abc", true, 4}}, "解压失败：条目数据与目录不符：short.exe", false},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const auto got = extract_update_zip(write_zip(dir.path() / "u.zip", c.items));
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    // A failure does not undo the entries before it, so a.exe stays. The last case has no a.exe
    // and expects false.
    EXPECT_EQ(fs::exists(dir.path() / "u" / "a.exe"), c.first_file_written) << c.name;
    // What broke off is not left behind as if it were whole.
    EXPECT_FALSE(fs::exists(dir.path() / "u" / "bomb.exe")) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "u" / "short.exe")) << c.name;
  }
}

TEST(UpdateZip, NeverWritesThroughALinkAtTheFolderName) {
  TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir.path() / "pkg");
  fs::create_directories(dir.path() / "pkg-2");
  const auto got = extract_update_zip(write_zip(dir.path() / "pkg.zip", {{"setup.exe", "x"}}));
  ASSERT_TRUE(got.ok()) << got.error();
  // The link occupies pkg and the folder occupies pkg-2, though empty, so the next free number is
  // 3.
  EXPECT_EQ(*got, dir.path() / "pkg-3" / "setup.exe");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(dir.path() / "pkg-2"));
}

TEST(UpdateZip, ReportsWhatIsNoUsableArchive) {
  const struct {
    // Only the start of the error is compared, which leaves room for details after a prefix.
    std::string name, bytes, error_start;
  } kCases[] = {
      {"not a zip", "plain text, long enough to hold an end record", kUnzipNotZipPrefix},
      {"no installer", make_zip({{"readme.txt", "x"}, {"app.dmg", "x"}}), kUnzipNoInstallerText},
      {"a file where a folder must go", make_zip({{"a", "x"}, {"a/setup.exe", "x"}}), kUnzipEntryPrefix},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    // Written directly instead of through write_zip, because the first case is not an archive at
    // all.
    std::ofstream(dir.path() / "x.zip", std::ios::binary) << c.bytes;
    const auto got = extract_update_zip(dir.path() / "x.zip");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.name << ": " << got.error();
  }
  TempDir dir;
  const auto missing = extract_update_zip(dir.path() / "gone.zip");
  EXPECT_EQ(missing.error(), std::string(kUnzipOpenPrefix) + "No such file or directory");
}

}  // namespace
}  // namespace mirevol
