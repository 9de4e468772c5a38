/*
 * Checks the ZIP writer, its size planner, both ZIP readers and the CRC-32 routine against bytes
 * assembled by hand and against zlib, Python's zipfile and the zip and unzip programs.
 * Little-endian helpers build single fields, raw_zip joins them into archives that write_zip would
 * refuse, and the patch functions and with_directory then damage or replace parts of a finished
 * archive. Most archives go through read_ok or read_error, which turn a result into a plain value
 * to compare. Memory use is measured in a forked child, so that running out of it cannot end the
 * test run. Some tests fail unless python3, zip and unzip can be run.
 */
#include "archive/zip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "support/zlib_deflate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/inflate.h"
#include "base/crc32.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/under_asan.h"

namespace la {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ZipEntry and outside the unnamed one. Giving the size instead of the data keeps a failed
// comparison readable when entries are large or binary.
void PrintTo(const ZipEntry& e, std::ostream* os) { *os << "{" << e.name << ", " << e.data.size() << " bytes}"; }

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoDirectory = "ZIP 缺少中央目录（文件可能被截断）";
constexpr std::size_t kCentralHeaderOfX = 46 + 1;  // a central header with the name "x"

// Reads four bytes with the lowest first: 50 4b 03 04 gives 0x04034b50. The index is not checked,
// so the caller must ensure that at + 4 lies within b.
std::uint32_t le32(std::string_view b, std::size_t at) {
  // The unsigned char casts stop bytes of 0x80 and above from being sign-extended over the other
  // bits. The top byte is also widened before its shift, because shifting it as an int could reach
  // the sign bit.
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// Overwrites bytes in place, so the archive keeps its length and the offsets of all other records
// stay valid.
void patch16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void patch32(std::string& b, std::size_t at, std::uint32_t v) {
  patch16(b, at, v & 0xFFFF);
  patch16(b, at + 2, v >> 16);
}

// Gives the low `width` bytes of v, lowest first, and drops the rest: le(51, 4) is 33 00 00 00,
// while le(65536, 2) is 00 00.
std::string le(std::uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}


// An archive with exactly the given name bytes, methods and stored content, which
// write_zip would refuse or change. The CRC-32 is that of the content (inflated for method 8,
// 0 when it does not inflate), unless one is given.
struct Raw {
  std::string name;
  std::string content;  // as stored: compressed for method 8
  std::uint32_t method = 0;
  // Counts only for methods other than 0; raw_zip takes the content's length for a stored entry.
  // It may be false on purpose, to test how far the reader relies on it.
  std::uint32_t size = 0;  // the uncompressed size field
  std::optional<std::uint32_t> crc = std::nullopt;
};

// The checksum covers the uncompressed bytes, as ZIP requires, so method 8 content is inflated
// first. Content that does not inflate gets 0, which leaves the reader's decompression error as
// the one under test.
std::uint32_t content_crc(const Raw& e) {
  if (e.crc) return *e.crc;
  if (e.method != 8) return crc32(e.content);
  auto inflated = inflate(e.content);
  return inflated ? crc32(*inflated) : 0;
}

// Builds the local records in `out` and the central directory beside it, then appends the
// directory and the end record. Names are copied byte for byte and the flags stay 0, so nothing
// marks a name as UTF-8.
std::string raw_zip(const std::vector<Raw>& entries, std::string_view comment = {}) {
  std::string out, directory;
  for (const Raw& e : entries) {
    const std::uint64_t size = e.method == 0 ? e.content.size() : e.size;
    // The last numeric field is the entry's local header offset. It is out.size() before this
    // entry is appended, so this statement must run before the one that extends `out`.
    directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(e.method, 2) + le(0, 4) +
                 le(content_crc(e), 4) + le(e.content.size(), 4) + le(size, 4) + le(e.name.size(), 2) + le(0, 2) +
                 le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(out.size(), 4) + e.name;
    // The local CRC-32 is left at 0 while the directory holds the real one, so these archives read
    // well only because the reader checks against the directory.
    out += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(e.method, 2) + le(0, 4) + le(0, 4) + le(e.content.size(), 4) +
           le(size, 4) + le(e.name.size(), 2) + le(0, 2) + e.name + e.content;
  }
  const std::size_t offset = out.size();
  out += directory;
  // The comment length field has two bytes. Without the cap, a comment of 65536 bytes would be
  // announced as 0 bytes long; with it, the field says 65535 and the real comment is one byte
  // longer.
  out += le(0x06054b50, 4) + le(0, 4) + le(entries.size(), 2) + le(entries.size(), 2) + le(directory.size(), 4) +
         le(offset, 4) + le(std::min<std::size_t>(comment.size(), 0xFFFF), 2);
  return out + std::string(comment);
}

// A failed read is recorded as a test failure and gives an empty list, so the caller can go on
// comparing without touching a missing value.
std::vector<ZipEntry> read_ok(std::string_view archive, const ZipLimits& limits = {}) {
  auto r = read_zip(archive, limits);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<ZipEntry>{};
}

// An unexpected success is recorded as a failure and gives "", which then differs from the error
// text the caller expects.
std::string read_error(std::string_view archive, const ZipLimits& limits = {}) {
  auto r = read_zip(archive, limits);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error();
}

TEST(WriteZip, OneEntryLayoutFieldByField) {
  auto archive = write_zip({{"a.txt", "hi"}});
  ASSERT_TRUE(archive.ok());
  // The leading :: selects zlib's function instead of the one under test, so the expected checksum
  // comes from an independent source.
  const std::string crc = le(::crc32(0, reinterpret_cast<const Bytef*>("hi"), 2), 4);
  // Flag 0x0800 marks the name as UTF-8. The time is 0 and the date 33, which is 1 << 5 | 1 in DOS
  // form: day 1 of month 1 in 1980. A fixed timestamp makes the same input give the same bytes.
  const std::string local = le(0x04034b50, 4) + le(20, 2) + le(0x0800, 2) + le(0, 2) + le(0, 2) + le(33, 2) + crc +
                            le(2, 4) + le(2, 4) + le(5, 2) + le(0, 2) + "a.txt" + "hi";
  // The upper half of the external attributes holds the Unix mode: 0x01A4 is 0644 in octal. The
  // local header offset after it is 0, as this is the first entry.
  const std::string central = le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0x0800, 2) + le(0, 2) + le(0, 2) +
                              le(33, 2) + crc + le(2, 4) + le(2, 4) + le(5, 2) + le(0, 2) + le(0, 2) + le(0, 2) +
                              le(0, 2) + le(0x01A40000, 4) + le(0, 4) + "a.txt";
  // The directory takes 46 + 5 = 51 bytes and starts after the local record of 30 + 5 + 2 = 37
  // bytes. With the 22-byte end record, that makes 110.
  const std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(51, 4) + le(37, 4) + le(0, 2);
  EXPECT_EQ(archive->size(), 110u);
  EXPECT_EQ(*archive, local + central + end);
}

TEST(WriteZip, EmptyListIsJustTheEndRecord) {
  auto archive = write_zip({});
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(*archive, le(0x06054b50, 4) + std::string(18, '\0'));
}

TEST(WriteZip, NameRules) {
  // Backslashes become slashes and leading slashes are dropped, so both separator styles end up as
  // the same relative path.
  const std::pair<const char*, const char*> stored[] = {
      {"/x/y.md", "x/y.md"}, {"x\\y.md", "x/y.md"}, {"\\\\x/y.md", "x/y.md"}, {"资料/第一章.md", "资料/第一章.md"}};
  for (auto [given, expected] : stored) {
    auto archive = write_zip({{given, "c"}});
    ASSERT_TRUE(archive.ok()) << given;
    auto back = read_ok(*archive);
    ASSERT_EQ(back.size(), 1u) << given;
    EXPECT_EQ(back[0].name, expected) << given;
  }
  const std::string too_long(65536, 'n');
  // Two dots are refused anywhere in a name, even inside "a..b", and so is a name with nothing
  // left once its slashes are stripped. One bad entry fails the whole archive although "fine.txt"
  // comes before it, and the error quotes the name as it was given.
  for (const std::string& bad : {std::string("../a"), std::string("a/../b"), std::string("a..b"), std::string("///"),
                                 std::string(""), std::string("\\..\\x"), too_long}) {
    auto archive = write_zip({{"fine.txt", "x"}, {bad, "y"}});
    ASSERT_FALSE(archive.ok()) << bad;
    EXPECT_EQ(archive.error(), "ZIP 条目路径非法：" + bad);
  }
  // 65535 is the largest length the two-byte name field can hold; the 65536 above is the first
  // refused.
  EXPECT_TRUE(write_zip({{std::string(65535, 'n'), ""}}).ok());
}

TEST(WriteZip, RoundTripKeepsOrderDuplicatesAndBytes) {
  std::string binary;
  // Multiplying by 7, which is odd, runs through all 256 byte values before repeating, so NUL,
  // line ends and high bytes are all covered.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::vector<ZipEntry> entries = {
      {"manifest.json", "{\"v\":1}"}, {"docs/第一章.md", "# 标题\n正文"}, {"empty", ""},
      {"bin/data", binary},           {"docs/第一章.md", "second copy"},   {"x/y/z", std::string(3, '\0')}};
  auto archive = write_zip(entries);
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(read_ok(*archive), entries);
}

TEST(WriteZip, UnzipAcceptsTheArchive) {
  test::ScratchDir dir("zip");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  auto archive = write_zip({{"readme.txt", "hello\n"}, {"资料/笔记.md", "中文内容"}, {"empty.txt", ""}, {"sub/big.txt", big}});
  ASSERT_TRUE(archive.ok());
  test::spit(dir.path() / "out.zip", *archive);
  auto r = test::run_process({"unzip", "-t", (dir.path() / "out.zip").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;
  // unzip recodes names of archives made "by MS-DOS" (version made by 20), so only the
  // ASCII ones are compared.
  auto listing = test::run_process({"unzip", "-Z1", (dir.path() / "out.zip").string()});
  EXPECT_EQ(listing.out.substr(0, 11), "readme.txt\n");
  EXPECT_NE(listing.out.find("\nempty.txt\nsub/big.txt\n"), std::string::npos) << listing.out;
  auto content = test::run_process({"unzip", "-p", (dir.path() / "out.zip").string(), "sub/big.txt"});
  EXPECT_TRUE(content.out == big);
}

TEST(WriteZip, RefusesWhatTheFieldsCannotHold) {
  std::vector<ZipEntry> many(65535, ZipEntry{"f", ""});
  auto most = write_zip(many);
  ASSERT_TRUE(most.ok());
  // Reading this back also relies on the default entry limit of 100000 being above what the 16-bit
  // count can express.
  EXPECT_EQ(read_ok(*most).size(), 65535u);
  many.push_back({"f", ""});
  auto over = write_zip(many);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "ZIP 条目过多");
}

// The 4 GiB bounds, checked by sizes alone: a real entry of that size would take 4 GiB of
// memory. Local headers are 30 bytes plus the name, central ones 46 plus the name, the end
// record 22; the 32-bit fields hold sizes and offsets up to 0xFFFFFFFF.
TEST(WriteZip, RefusesSizesAndOffsetsOf4GiB) {
  // Held in 64 bits so that kMax + 1 below really is 4 GiB and does not wrap to 0.
  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  const std::uint64_t local = 30 + 7;  // a header with the name "big.bin"
  struct Case {
    const char* name;
    std::vector<ZipEntrySize> entries;
    std::string error;  // empty: it fits
  };
  // With one entry of kMax - 37 bytes, the directory starts at 37 + kMax - 37 = kMax, the last
  // value the field holds. A second entry may start there too, but its own header then pushes the
  // directory past the limit. Two entries of kMax / 2 bytes fit singly, yet with their headers
  // they also move it too far.
  const std::vector<Case> cases = {
      {"an entry of 4 GiB - 1 bytes fits its field, but not the directory after it", {{"big.bin", kMax}},
       "ZIP 归档过大"},
      {"an entry of 4 GiB", {{"big.bin", kMax + 1}}, "ZIP 条目过大：big.bin"},
      {"the directory starting at the last offset a field holds", {{"big.bin", kMax - local}}, ""},
      {"the directory one byte further", {{"big.bin", kMax - local + 1}}, "ZIP 归档过大"},
      {"a second entry starting at the last offset a field holds", {{"big.bin", kMax - local}, {"b", 0}},
       "ZIP 归档过大"},
      {"a second entry starting past it", {{"big.bin", kMax - local + 1}, {"b", 0}}, "ZIP 归档过大"},
      {"many entries adding up past it", std::vector<ZipEntrySize>(2, {"big.bin", kMax / 2}), "ZIP 归档过大"},
  };
  for (const Case& c : cases) {
    auto layout = plan_zip(c.entries);
    if (c.error.empty()) {
      ASSERT_TRUE(layout.ok()) << c.name << ": " << layout.error();
      // Only the directory's offset is bound to 32 bits. The directory and end record add 53 + 22
      // bytes after it, so the total passes kMax and needs a wider type.
      EXPECT_GT(layout->size, kMax) << c.name;
    } else {
      ASSERT_FALSE(layout.ok()) << c.name;
      EXPECT_EQ(layout.error(), c.error) << c.name;
    }
  }
}

// write_zip writes by that plan: the size it foresees is the size written.
TEST(WriteZip, WritesTheSizeItsPlanForesees) {
  const std::vector<ZipEntry> entries = {{"a.txt", "alpha"}, {"\\dir\\b.txt", std::string(1000, 'b')}, {"e", ""}};
  std::vector<ZipEntrySize> sizes;
  for (const ZipEntry& e : entries) sizes.push_back({e.name, e.data.size()});
  auto layout = plan_zip(sizes);
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The plan must count names as they will be stored. "\dir\b.txt" loses one byte, and since each
  // name is written both locally and in the directory, counting the given form would foresee two
  // bytes too many.
  EXPECT_EQ(layout->names, (std::vector<std::string>{"a.txt", "dir/b.txt", "e"}));
  auto archive = write_zip(entries);
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_EQ(archive->size(), layout->size);
}

TEST(Crc32, StandardCheckValues) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 31 + 7));
  EXPECT_EQ(crc32(bytes), ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Sixteen bytes are folded in at a time: every length and start around that stride, and the
// same data fed in two pieces cut anywhere, give zlib's checksum.
TEST(Crc32, AnyLengthStartAndPiecesAgreeWithZlib) {
  std::string bytes;
  // A fixed generator gives the same bytes on every run. Bits 16 to 23 are taken because the low
  // bits of such a generator repeat after short cycles.
  for (std::uint32_t i = 0, r = 7; i < 300; ++i) bytes.push_back(static_cast<char>((r = r * 1103515245 + 12345) >> 16));
  auto zlib = [](std::string_view b) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
  };
  for (std::size_t start = 0; start < 17; ++start)
    for (std::size_t n = 0; start + n <= bytes.size(); ++n)
      ASSERT_EQ(crc32(std::string_view(bytes).substr(start, n)), zlib(std::string_view(bytes).substr(start, n)))
          << start << "+" << n;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::string_view all(bytes);
    // The second argument is the checksum of the preceding bytes. Cuts at 0 and at the full length
    // check that an empty piece leaves it unchanged.
    ASSERT_EQ(crc32(all.substr(cut), crc32(all.substr(0, cut))), zlib(all)) << cut;
  }
}

TEST(ReadZip, SkipsFoldersAndDotDotAndDecodesNames) {
  // Each byte of a surrogate, of a code point past U+10FFFF and of an overlong form is its
  // own ill-formed sequence; a cut-short sequence is one.
  std::string nine;
  // The name tested below is made of ill-formed sequences of 3, 4 and 2 bytes, so it decodes to
  // nine replacement characters.
  for (int k = 0; k < 9; ++k) nine += "\xEF\xBF\xBD";
  const std::string archive = raw_zip({{"docs/", ""},
                                       {"a/../b", "x"},
                                       {"..", "y"},
                                       {"a..b", "z"},
                                       {"", "e"},
                                       {"/abs.txt", "k"},
                                       {"win\\path.txt", "w"},
                                       {"win\\folder\\", "f"},
                                       {"bad\xff\xe4\xb8.txt", "u"},
                                       {"\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf", "s"},
                                       {"中文.md", "c"}});
  // A leading slash survives reading, unlike in write_zip, so a caller must not take these names
  // for relative paths. "win\folder\" is dropped because it ends in a slash once its backslashes
  // are converted.
  EXPECT_EQ(read_ok(archive), std::vector<ZipEntry>({{"/abs.txt", "k"},
                                                     {"win/path.txt", "w"},
                                                     {"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt", "u"},
                                                     {nine, "s"},
                                                     {"中文.md", "c"}}));
}

TEST(ReadZip, NameWithNulFails) {
  // The explicit length 7 is needed because a string built from the bare literal would stop at the
  // NUL. The valid first entry does not save the archive.
  EXPECT_EQ(read_error(raw_zip({{"ok.txt", "1"}, {std::string("a\0b.txt", 7), "2"}})),
            "ZIP 条目名称非法：a\xEF\xBF\xBD" "b.txt");
}

TEST(ReadZip, EndRecordSearch) {
  // 65535 bytes is the longest comment the format allows, so it puts the end record as far from
  // the end as it may be: 22 + 65535 bytes. One byte more, and the search no longer finds it.
  const std::string one = raw_zip({{"a.txt", "hi"}}, std::string(65535, 'c'));
  EXPECT_EQ(read_ok(one), std::vector<ZipEntry>({{"a.txt", "hi"}}));
  EXPECT_EQ(read_error(raw_zip({{"a.txt", "hi"}}, std::string(65536, 'c'))), kNoDirectory);
  EXPECT_EQ(read_error(""), kNoDirectory);
  EXPECT_EQ(read_error(std::string(21, '\0')), kNoDirectory);
  EXPECT_EQ(read_error(std::string(22, '\0')), kNoDirectory);
  // The end record announces no comment, yet one byte follows it; the reader accepts that.
  EXPECT_EQ(read_ok(le(0x06054b50, 4) + std::string(18, '\0') + "x"), std::vector<ZipEntry>{})
      << "an empty archive's directory offset 0 is inside the data";
}

TEST(ReadZip, DamagedDirectories) {
  auto base = write_zip({{"a.txt", "hi"}});
  ASSERT_TRUE(base.ok());
  // The local record takes 30 + 5 + 2 = 37 bytes and the directory 46 + 5 = 51, so the end record
  // starts at 88. Each offset in the table below depends on the name and content chosen here.
  constexpr std::size_t kCentral = 37, kEnd = 88;  // record offsets in the 110-byte archive
  struct Case {
    const char* name;
    std::size_t at;
    int width;
    std::uint32_t value;
    std::string expect;  // an error text, or "" for the entries below
    std::vector<ZipEntry> entries;
  };
  // The content starts at 35, so 75 bytes reach the end of the archive and 76 pass it. Values near
  // 4 GiB catch 32-bit wraparound: 35 + 0xFFFFFFFF would come to 34 and look valid. Where the
  // directory walk meets no central header, it ends without an error, keeping what it has read. In
  // the last case 'h' is 0x68, whose low three bits announce a stored block, but only one byte is
  // left for its four-byte length.
  const std::vector<Case> cases = {
      {"more entries announced than present", kEnd + 10, 16, 5, "", {{"a.txt", "hi"}}},
      {"no entries announced", kEnd + 10, 16, 0, "", {}},
      {"directory offset at the end", kEnd + 16, 32, 110, "ZIP 中央目录偏移越界", {}},
      {"directory offset far out", kEnd + 16, 32, 0xFFFFFFF0, "ZIP 中央目录偏移越界", {}},
      {"directory offset not at a header", kEnd + 16, 32, 40, "", {}},
      {"name past the end", kCentral + 28, 16, 100, "ZIP 文件名越界", {}},
      {"compressed size one past the data", kCentral + 20, 32, 76, "ZIP 条目数据越界：a.txt", {}},
      {"compressed size up to the end, CRC-32 then wrong", kCentral + 20, 32, 75, "ZIP 条目 CRC-32 校验失败：a.txt", {}},
      {"compressed size near 4 GiB", kCentral + 20, 32, 0xFFFFFFFF, "ZIP 条目数据越界：a.txt", {}},
      {"local offset near 4 GiB", kCentral + 42, 32, 0xFFFFFFF0, "ZIP 条目本地头损坏：a.txt", {}},
      {"local header with fewer than 30 bytes left", kCentral + 42, 32, 90, "ZIP 条目本地头损坏：a.txt", {}},
      {"local header without its signature", 0, 32, 0x04034b51, "ZIP 条目本地头损坏：a.txt", {}},
      {"a content byte changed", 35, 16, 'h' | 'o' << 8, "ZIP 条目 CRC-32 校验失败：a.txt", {}},
      {"the directory's CRC-32 changed", kCentral + 16, 32, 0x12345678, "ZIP 条目 CRC-32 校验失败：a.txt", {}},
      {"the local header's CRC-32 changed (the directory's counts)", 14, 32, 0x12345678, "", {{"a.txt", "hi"}}},
      {"local name length past the data", 26, 16, 0xFFFF, "ZIP 条目数据越界：a.txt", {}},
      {"method 12", kCentral + 10, 16, 12, "不支持的 ZIP 压缩算法 12：a.txt", {}},
      {"method 8 over stored bytes", kCentral + 10, 16, 8, "ZIP 条目解压失败：a.txt（DEFLATE 存储块长度缺失）", {}},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so one change cannot hide or cause the result of the next.
    std::string archive = *base;
    if (c.width == 16) patch16(archive, c.at, c.value);
    else patch32(archive, c.at, c.value);
    auto r = read_zip(archive);
    if (!c.expect.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expect) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.entries) << c.name;
    }
  }
}

TEST(ReadZip, DeflatedEntries) {
  const std::string text = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "第" + std::to_string(i) + "行 some text\n";
    return s;
  }();
  // A final stored block of length 5 whose complement should be fa ff but is fb ff. The literal is
  // split because a hex escape would otherwise take the following "abcde" as more digits.
  const std::string bad_stored("\x01\x05\x00\xfb\xff" "abcde", 10);
  // The uncompressed size field is no more than a claim: "lying size" announces almost 4 GiB but
  // inflates to three bytes, and is accepted with those three.
  EXPECT_EQ(read_ok(raw_zip({{"t.txt", test::zlib_deflate(text), 8, static_cast<std::uint32_t>(text.size())},
                             {"e", test::zlib_deflate(""), 8, 0},
                             {"lying size", test::zlib_deflate("abc"), 8, 0xFFFFFFFF}})),
            std::vector<ZipEntry>({{"t.txt", text}, {"e", ""}, {"lying size", "abc"}}));
  EXPECT_EQ(read_error(raw_zip({{"a.txt", bad_stored, 8, 5}})), "ZIP 条目解压失败：a.txt（DEFLATE 存储块长度校验失败）");
}

TEST(ReadZip, Limits) {
  const std::string kilo(1000, 'k');
  const std::string deflated = test::zlib_deflate(kilo);
  struct Case {
    const char* name;
    std::string archive;
    // The three values are, in order, the total size, the size of one entry and the number of
    // entries.
    ZipLimits limits;
    std::string expect;  // error text, or "" when the call succeeds
  };
  // Each bound is inclusive: 1000 + 1000 bytes pass a total of 2000 and fail at 1999. An entry
  // that meets its own bound but exceeds what is left of the total gets the error for the total.
  // The folder "c/" counts as a third entry even though folders are not returned.
  const std::vector<Case> cases = {
      {"entry at its bound", raw_zip({{"d", deflated, 8, 1000}}), {1 << 20, 1000, 10}, ""},
      {"entry over its bound", raw_zip({{"d", deflated, 8, 1000}}), {1 << 20, 999, 10},
       "ZIP 条目解压失败：d（DEFLATE 解压数据超过上限）"},
      {"entry over its bound, size field lying", raw_zip({{"d", deflated, 8, 10}}), {1 << 20, 999, 10},
       "ZIP 条目解压失败：d（DEFLATE 解压数据超过上限）"},
      {"total at its bound", raw_zip({{"d", deflated, 8, 1000}, {"s", kilo}}), {2000, 1000, 10}, ""},
      {"deflated entry over the total", raw_zip({{"s", kilo}, {"d", deflated, 8, 1000}}), {1999, 1000, 10},
       "ZIP 解压总量超过上限"},
      {"stored entry over the total", raw_zip({{"d", deflated, 8, 1000}, {"s", kilo}}), {1999, 1000, 10},
       "ZIP 解压总量超过上限"},
      {"entries at their bound", raw_zip({{"a", "1"}, {"b", "2"}}), {1 << 20, 1 << 20, 2}, ""},
      {"too many entries", raw_zip({{"a", "1"}, {"b", "2"}, {"c/", ""}}), {1 << 20, 1 << 20, 2}, "ZIP 条目过多"},
  };
  for (const Case& c : cases) {
    auto r = read_zip(c.archive, c.limits);
    if (c.expect.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expect) << c.name;
    }
  }
  const ZipLimits defaults;
  EXPECT_EQ(defaults.max_total_size, std::uint64_t{1} << 30);
  EXPECT_EQ(defaults.max_entry_size, std::uint64_t{512} << 20);
  EXPECT_EQ(defaults.max_entries, 100000u);
}

// The directory of `archive` (made by raw_zip) replaced by `headers`, its end record renewed.
std::string with_directory(std::string archive, const std::string& headers, std::size_t count) {
  // The directory offset sits at byte 16 of the 22-byte end record, hence 6 bytes before the end.
  // This holds only for an archive without a comment.
  const std::size_t central = le32(archive, archive.size() - 6);
  archive.resize(central);
  return archive + headers + le(0x06054b50, 4) + le(0, 4) + le(count, 2) + le(count, 2) + le(headers.size(), 4) +
         le(central, 4) + le(0, 2);
}

// Entries whose bytes overlap are refused before any is inflated, whatever the limits: one
// deflated block read under many names once let a small archive stand for gigabytes.
TEST(ReadZip, EntriesThatShareBytesAreRefused) {
  // Read under 2000 names, this block would come to about 8 MB, far below the limits passed with
  // it, so only the overlap check can refuse the archive.
  const std::string block(4 << 10, 'b');
  const std::string one = raw_zip({{"x", test::zlib_deflate(block), 8, 4 << 10}});
  const std::size_t central = le32(one, one.size() - 6);
  const std::string header = one.substr(central, kCentralHeaderOfX);
  std::string many;
  for (int i = 0; i < 2000; ++i) many += header;
  EXPECT_EQ(read_error(with_directory(one, many, 2000), {std::uint64_t{1} << 40, 1 << 20, 100000}),
            "ZIP 条目数据重叠：x 与 x");

  // A second entry whose local header lies inside the first one's data, and one that shares
  // the first one's local header under another name.
  const std::string inner = raw_zip({{"outer", raw_zip({{"inner", "hidden"}})}});
  const std::size_t inner_central = le32(inner, inner.size() - 6);
  std::string outer_header = inner.substr(inner_central, 46 + 5);
  // All fields but the position are correct for the hidden entry, so that the overlap is the only
  // fault. Its offset is 30 + 5 = 35, where the data of "outer" begins and with it the nested
  // archive's first local header.
  std::string inner_header = le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                             le(crc32("hidden"), 4) + le(6, 4) + le(6, 4) + le(5, 2) + le(0, 6) + le(0, 2) + le(0, 4) +
                             le(30 + 5, 4) + "inner";
  EXPECT_EQ(read_error(with_directory(inner, outer_header + inner_header, 2)), "ZIP 条目数据重叠：outer 与 inner");
  std::string renamed = outer_header;
  // The new name has five letters like "outer", so the header's name length field stays right;
  // "dir//" below is five bytes long for the same reason.
  renamed.replace(46, 5, "other");
  EXPECT_EQ(read_error(with_directory(inner, renamed + outer_header, 2)), "ZIP 条目数据重叠：other 与 outer");
  // Only entries that are read count: a folder entry sharing the bytes is passed over.
  std::string folder = outer_header;
  folder.replace(46, 5, "dir//");
  EXPECT_EQ(read_ok(with_directory(inner, outer_header + folder, 2)).size(), 1u);
}

// Runs fn in a child whose address space is capped at 1 GiB (left open under ASan), and returns how far fn raised the child's peak resident size in
// KiB, or -1 when the child did not finish (out of memory, killed).
template <class Fn>
long peak_growth_kib(Fn fn) {
  // The child sends its figure through this pipe, since memory it writes after the fork is not
  // visible to the parent.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
#if !UNDER_ASAN
    // An allocation past the cap throws bad_alloc instead of straining the machine. ASan reserves
    // far more address space than this for its shadow memory and could not work under the limit.
    const rlimit lim{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &lim);
#endif
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    try {
      fn();
    } catch (...) {  // bad_alloc: the child must end here, not run on inside the test runner
      ::_exit(3);
    }
    ::getrusage(RUSAGE_SELF, &after);
    // The peak never falls, so the difference shows only growth beyond the highest use before fn,
    // in KiB as Linux reports it. The child leaves through _exit so that it runs none of the test
    // runner's exit handlers.
    const long growth = after.ru_maxrss - before.ru_maxrss;
    ::_exit(::write(fds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  ::close(fds[1]);
  long growth = -1;
  // The parent has closed its own write end by now, so a child that dies without writing gives end
  // of file here instead of blocking the read for good.
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A figure counts only if the child exited with 0; a failed write, an exception, a signal or an
  // fn that calls _exit itself with another code all give -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

TEST(ReadZip, SizeFieldsThatLieDoNotReserveMemory) {
  // Entries of one deflated byte, each claimed to inflate to 4 GiB: each must cost what it
  // inflates to, not what it claims.
  constexpr int kEntries = 2000;
  std::vector<Raw> raw;
  // Every entry has its own name and local record, so the overlap check passes and the sizes alone
  // are tested.
  for (int i = 0; i < kEntries; ++i) raw.push_back({"x" + std::to_string(i), test::zlib_deflate("x"), 8, 0xFFFFFFFFu});
  const std::string archive = raw_zip(raw);

  for (const bool views : {false, true}) {
    const long kib = peak_growth_kib([&] {
      std::size_t entries = 0;
      if (views) {
        auto r = read_zip_views(archive);
        if (r) entries = r->size();
      } else {
        auto r = read_zip(archive);
        if (r) entries = r->size();
      }
      // This runs in the child, so a wrong count ends only that process and reaches the parent as
      // -1.
      if (entries != kEntries) ::_exit(2);
    });
    ASSERT_GE(kib, 0) << (views ? "read_zip_views" : "read_zip") << " did not finish";
    // 200 MiB over 2000 entries leaves about 100 KiB for each, so even a modest buffer reserved on
    // the strength of the claimed size would show.
    EXPECT_LT(kib, 200 * 1024) << (views ? "read_zip_views" : "read_zip");
  }
}

std::string python_archive(const fs::path& dir) {
  // The raw literal hands \n to Python as an escape. The script covers a folder, both methods, an
  // empty entry, a name with a leading slash and an archive comment, which the reader must look
  // past to find the end record.
  const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('docs/'), '')
    z.writestr('docs/读我.txt', '你好，世界\n' * 200, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('stored.bin', bytes(range(256)) * 4, compress_type=zipfile.ZIP_STORED)
    z.writestr('empty.txt', '', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('/rooted.txt', 'r', compress_type=zipfile.ZIP_DEFLATED)
    z.comment = b'made by zipfile'
)";
  auto r = test::run_process({"python3", "-c", script, (dir / "py.zip").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return test::slurp(dir / "py.zip");
}

// Must mirror the script above in order and content. The folder "docs/" is missing because the
// reader passes over folders.
std::vector<ZipEntry> python_entries() {
  std::string hello, bytes;
  for (int i = 0; i < 200; ++i) hello += "你好，世界\n";
  for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<char>(i % 256));
  return {{"docs/读我.txt", hello}, {"stored.bin", bytes}, {"empty.txt", ""}, {"/rooted.txt", "r"}};
}

TEST(ReadZip, ArchivesMadeByPythonZipfile) {
  test::ScratchDir dir("zip");
  EXPECT_EQ(read_ok(python_archive(dir.path())), python_entries());
}

// Stored entries are left in the archive and DEFLATE entries own their inflated bytes; either
// way the entries are read_zip's. Moving them (a short inflated text included, which lives
// inside its string object) must leave data() right.
TEST(ReadZipViews, StoredInPlaceDeflatedOwned) {
  test::ScratchDir dir("zip");
  const std::string archive = python_archive(dir.path());
  auto views = read_zip_views(archive);
  ASSERT_TRUE(views.ok()) << views.error();
  std::vector<ZipEntryView> moved;
  for (ZipEntryView& e : *views) moved.push_back(std::move(e));
  // The addresses are compared as integers, because ordering pointers into unrelated objects has
  // no specified result.
  const auto begin = reinterpret_cast<std::uintptr_t>(archive.data());
  std::vector<ZipEntry> entries;
  std::vector<bool> deflated;
  for (const ZipEntryView& e : moved) {
    const auto at = reinterpret_cast<std::uintptr_t>(e.data().data());
    // The data must lie inside the archive exactly when the entry is stored. Stored views
    // therefore stay valid only while the archive's buffer does.
    EXPECT_EQ(at >= begin && at + e.data().size() <= begin + archive.size(), !e.deflated) << e.name;
    entries.push_back({e.name, std::string(e.data())});
    deflated.push_back(e.deflated);
  }
  EXPECT_EQ(entries, python_entries());
  EXPECT_EQ(deflated, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(read_zip_views(archive.substr(0, 10)).error(), kNoDirectory);
}

test::ProcessOptions in_dir(const fs::path& dir) {
  test::ProcessOptions o;
  o.cwd = dir.string();
  return o;
}

TEST(ReadZip, ArchivesMadeByInfoZip) {
  test::ScratchDir dir("zip");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "zip line " + std::to_string(i) + "\n";
  std::string noise;
  for (std::uint32_t i = 0, r = 1; i < 4000; ++i) noise.push_back(static_cast<char>((r = r * 1103515245 + 12345) >> 16));
  test::spit(dir.path() / "a.txt", text);
  test::spit(dir.path() / "sub" / "b.bin", noise);
  test::spit(dir.path() / "sub" / "empty", "");
  auto made = test::run_process({"zip", "-q", "-r", "out.zip", "a.txt", "sub"}, in_dir(dir.path()));
  ASSERT_EQ(made.status, 0) << made.err;
  auto entries = read_ok(test::slurp(dir.path() / "out.zip"));
  // zip takes the files under "sub" in the order the directory lists them, which is not fixed, so
  // the entries are sorted before comparing.
  std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  EXPECT_EQ(entries, std::vector<ZipEntry>({{"a.txt", text}, {"sub/b.bin", noise}, {"sub/empty", ""}}));

  // Written to a pipe, zip cannot seek back: sizes and CRC follow the data in a descriptor.
  for (const std::string& input : {std::string("hi\n"), text}) {
    test::ProcessOptions piped;
    piped.input = input;
    auto streamed = test::run_process({"zip", "-q", "-", "-"}, piped);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    ASSERT_GE(streamed.out.size(), 30u);
    // Bit 3 of the flags at offset 6 says that the sizes follow the data. The check makes sure
    // this case is really exercised, since the reader must then get them from the directory.
    EXPECT_TRUE(le16(streamed.out, 6) & 0x0008) << "the entry uses a data descriptor";
    EXPECT_EQ(read_ok(streamed.out), std::vector<ZipEntry>({{"-", input}}));
  }
}

// These are beginnings of messages, as several go on with an entry name or a method number. The
// errors for exceeded limits are left out, so a truncated archive that ran into one would fail the
// test.
std::vector<std::string_view> reader_messages() {
  return {kNoDirectory,       "ZIP 中央目录偏移越界", "ZIP 文件名越界",           "ZIP 条目数据越界：",
          "不支持的 ZIP 压缩算法 ", "ZIP 条目解压失败：",     "ZIP 条目名称非法：",     "ZIP 条目本地头损坏：",
          "ZIP 条目数据重叠：",     "ZIP 条目 CRC-32 校验失败："};
}

TEST(ReadZip, TruncatedArchivesFailCleanly) {
  test::ScratchDir dir("zip");
  const std::string archive = python_archive(dir.path());
  const std::size_t end = archive.rfind(le(0x06054b50, 4));
  ASSERT_NE(end, std::string::npos);
  // The loops below take this position as the only end record. A second signature inside the data
  // could be found by the reader once the real one is cut off.
  ASSERT_EQ(archive.find(le(0x06054b50, 4)), end) << "a second end-record signature would change the expectations";
  // Cut short anywhere before its end record is whole, the archive has none.
  for (std::size_t cut = 0; cut < end + 22; ++cut) EXPECT_EQ(read_error(archive.substr(0, cut)), kNoDirectory) << cut;

  // With the end record kept but the bytes before it cut, the offsets point at whatever is
  // left: each such archive ends in a reader error or in no more entries, never elsewhere.
  const std::string tail = archive.substr(end);
  // The kept end record still gives the old directory offset, which may now lie past the data,
  // inside the tail or within what is left of the directory.
  for (std::size_t cut = 0; cut < end; ++cut) {
    auto r = read_zip(archive.substr(0, cut) + tail);
    if (r.ok()) {
      // Success is allowed here, because the walk ends quietly where it finds no central header;
      // it just may not invent entries.
      EXPECT_LE(r->size(), python_entries().size()) << cut;
      continue;
    }
    bool known = false;
    for (std::string_view m : reader_messages()) known = known || r.error().starts_with(m);
    EXPECT_TRUE(known) << cut << ": " << r.error();
  }
}

}  // namespace
}  // namespace la
