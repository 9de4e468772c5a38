/*
 * Unpacks a ZIP archive through its central directory and answers the installer found among the
 * files. extract_update_zip makes a new folder, reads the directory into Entry records, and passes
 * each to unpack_entry, which vets the method, name and size before copy_entry streams the data.
 * One running total of declared sizes is shared by the entries, while copy_entry holds each to its
 * own declared size and checksum. The first failure ends the run, and the installer is looked for
 * only after the whole archive has been unpacked.
 */
#include "update/update_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "update/update_files.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;

namespace {

// Record signatures and fixed header sizes of the ZIP format (APPNOTE 4.3).
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kMaxCommentBytes = 0xffff;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;
constexpr uint16_t kEncryptedFlag = 1;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr int kMaxFolderTries = 100;

// ZIP fields are little-endian and may sit at any offset, so they are put together byte by byte:
// 0x50 0x4b reads as 0x4b50.
uint16_t u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened first, because a byte of 0x80 or more shifted by 24 does not fit a signed
// int.
uint32_t u32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Must be called before anything else can change errno.
std::string sys_error() { return std::strerror(errno); }

// One central directory record. The sizes and the offset are 32-bit in the file but held in 64
// bits, so adding header lengths to them cannot wrap.
struct Entry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, size = 0, local = 0;
};

// Exactly `n` bytes at `at`, or false.
bool read_at(int fd, uint64_t at, size_t n, unsigned char* out) {
  // pread may return fewer bytes than asked, so the loop goes on until n is used up. End of file
  // counts as failure, and the descriptor's own position is never moved.
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, off_t(at));
    if (got <= 0) return false;
    out += got, at += uint64_t(got), n -= size_t(got);
  }
  return true;
}

Result<std::vector<Entry>> read_central_directory(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(sys_error());
  const uint64_t size = uint64_t(st.st_size);
  if (size < kEndBytes) return fail("文件太短");
  // The end record is 22 bytes plus a comment of up to 65535, so it has to start within the last
  // 65557 bytes.
  const size_t tail = size_t(std::min<uint64_t>(size, kEndBytes + kMaxCommentBytes));
  std::vector<unsigned char> buf(tail);
  if (!read_at(fd, size - tail, tail, buf.data())) return fail("读取目录失败");
  std::optional<size_t> end;
  // Searches backwards, so the match nearest the end of the file wins. The first position tried is
  // the last one with room for a full 22-byte record; a file of just 22 bytes tries only position
  // 0.
  for (size_t i = tail - kEndBytes + 1; i-- > 0;) {
    if (u32(&buf[i]) == kEndSignature) {
      end = i;
      break;
    }
  }
  if (!end) return fail("找不到中央目录");
  const unsigned char* e = &buf[*end];
  const uint16_t count = u16(e + 10);
  const uint32_t dir_size = u32(e + 12), dir_at = u32(e + 16);
  if (count == 0xffff || dir_size == 0xffffffff || dir_at == 0xffffffff) return fail("不支持 ZIP64");
  // Added in 64 bits, and checked before the directory buffer is allocated, so a claimed size
  // larger than the file never decides an allocation.
  if (uint64_t(dir_at) + dir_size > size) return fail("中央目录超出文件");
  std::vector<unsigned char> dir(dir_size);
  if (!read_at(fd, dir_at, dir_size, dir.data())) return fail("读取目录失败");
  std::vector<Entry> entries;
  size_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + kCentralBytes > dir.size() || u32(&dir[at]) != kCentralSignature) return fail("中央目录损坏");
    const unsigned char* h = &dir[at];
    const size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    // The fixed part was checked above; the three variable lengths need their own check before the
    // name is read and before `at` moves to the next record.
    if (at + kCentralBytes + name_len + extra_len + comment_len > dir.size()) return fail("中央目录损坏");
    Entry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc = u32(h + 16);
    entry.packed = u32(h + 20);
    entry.size = u32(h + 24);
    entry.local = u32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralBytes), name_len);
    entries.push_back(std::move(entry));
    at += kCentralBytes + name_len + extra_len + comment_len;
  }
  return entries;
}

// The name as a path below the folder, or none for a name that must be skipped.
std::optional<fs::path> enclosed_name(std::string_view name) {
  // A NUL would cut the name short once it is passed to open as a C string, and an absolute path
  // joined to the folder would replace it.
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    // One ".." anywhere rejects the name, even "a/../b", which would stay inside. "a/./b" is kept
    // as a/b.
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// The name of `base` that is still free, made as a private folder.
Result<fs::path> make_fresh_folder(const fs::path& base) {
  for (int i = 1; i <= kMaxFolderTries; ++i) {
    // For a base "app" the names tried are app, app-2 and so on up to app-100. mkdir creates or
    // fails in one step, so a folder or link already there is never reused.
    const fs::path p = i == 1 ? base : fs::path(base.string() + "-" + std::to_string(i));
    if (::mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST) return fail(kUnzipFolderPrefix + sys_error());
  }
  return fail(kUnzipFolderPrefix + std::string(std::strerror(EEXIST)));
}

// Streams one entry's data into `out`, never more than its declared size.
Status copy_entry(int zip, const Entry& entry, int out) {
  unsigned char local[kLocalBytes];
  if (!read_at(zip, entry.local, kLocalBytes, local) || u32(local) != kLocalSignature) {
    return fail(kUnzipEntryPrefix + std::string("本地文件头损坏：") + entry.name);
  }
  // The data starts after the local header's own name and extra field, whose lengths may differ
  // from the central directory's. A name of 8 bytes and no extra field put it 38 bytes after
  // `local`.
  uint64_t at = entry.local + kLocalBytes + u16(local + 26) + u16(local + 28);
  uint64_t left = entry.packed, written = 0;
  uLong crc = crc32(0, nullptr, 0);
  std::vector<unsigned char> in(1 << 16), buf(1 << 16);
  z_stream z{};
  const bool deflated = entry.method == kDeflated;
  // Negative window bits select raw DEFLATE, as ZIP entries carry no zlib header or trailer.
  if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(kUnzipEntryPrefix + std::string("zlib 不可用"));
  // Every return after inflateInit2 has to pass through here, or zlib's state would leak.
  auto finish = [&](Status s) {
    if (deflated) inflateEnd(&z);
    return s;
  };
  auto emit = [&](const unsigned char* data, size_t n) -> Status {
    // Declared sizes are only a claim: the bytes really produced are held to them.
    if (n > entry.size - written) return fail(kUnzipTooLargeText);
    for (size_t off = 0; off < n;) {
      const ssize_t w = ::write(out, data + off, n - off);
      if (w < 0) return fail(kUnzipEntryPrefix + sys_error());
      off += size_t(w);
    }
    crc = crc32(crc, data, uInt(n));
    written += n;
    return done();
  };
  // Stored data has no end marker, so it counts as ended from the start and the final check rests
  // on size and checksum.
  bool stream_end = !deflated;
  while (left > 0 && !(deflated && stream_end)) {
    const size_t n = size_t(std::min<uint64_t>(left, in.size()));
    if (!read_at(zip, at, n, in.data())) return finish(fail(kUnzipEntryPrefix + std::string("数据不完整：") + entry.name));
    at += n, left -= n;
    if (!deflated) {
      if (auto s = emit(in.data(), n); !s) return finish(s);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = uInt(n);
    while (z.avail_in > 0 && !stream_end) {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return finish(fail(kUnzipEntryPrefix + std::string("DEFLATE 数据损坏：") + entry.name));
      }
      if (auto s = emit(buf.data(), buf.size() - z.avail_out); !s) return finish(s);
      // Set only after emit, so the output that arrives together with the end marker is written
      // too.
      stream_end = rc == Z_STREAM_END;
      if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
  }
  if (!stream_end || written != entry.size || crc != entry.crc) {
    return finish(fail(kUnzipEntryPrefix + std::string("条目数据与目录不符：") + entry.name));
  }
  return finish(done());
}

Status unpack_entry(int zip, const Entry& entry, const fs::path& folder, uint64_t& declared) {
  // This and the method check come before the name check, so such an entry fails the whole archive
  // even if its name would have been skipped.
  if (entry.flags & kEncryptedFlag) return fail(kUnzipEntryPrefix + std::string("条目已加密：") + entry.name);
  if (entry.method != kStored && entry.method != kDeflated) {
    return fail(kUnzipEntryPrefix + std::string("不支持的压缩方式：") + entry.name);
  }
  const auto rel = enclosed_name(entry.name);
  if (!rel) return done();
  const fs::path target = folder / *rel;
  std::error_code ec;
  if (entry.name.ends_with('/')) {
    fs::create_directories(target, ec);
    if (ec) return fail(kUnzipEntryPrefix + ec.message());
    return done();
  }
  // Added before the file is created, so an archive that declares too much stops without writing
  // this entry.
  declared += entry.size;
  if (declared > kMaxUpdateUnpackedBytes) return fail(kUnzipTooLargeText);
  // An archive need not list a folder before the files in it, so parents are made here.
  if (rel->has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(kUnzipEntryPrefix + ec.message());
  // O_NOFOLLOW refuses a link at the last step of the path. A name listed twice is truncated and
  // written again, so the later entry stays.
  const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(kUnzipEntryPrefix + sys_error());
  auto copied = copy_entry(zip, entry, out.get());
  // A file cut short by a fault is no installer to run.
  if (!copied) fs::remove(target, ec);
  return copied;
}

}  // namespace

// "app-1.2.zip" gives "app-1.2". An archive without an extension has its own name as the stem;
// that name is taken, so the unpacking goes to "<name>-2".
fs::path update_unpack_folder(const fs::path& archive) {
  const std::string stem = archive.stem().string();
  return archive.parent_path() / (stem.empty() || !is_valid_utf8(stem) ? std::string("Mirevol-update") : stem);
}

Result<fs::path> extract_update_zip(const fs::path& archive) {
  const auto folder = make_fresh_folder(update_unpack_folder(archive));
  if (!folder) return fail(folder.error());
  const UniqueFd zip(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (zip.get() < 0) return fail(kUnzipOpenPrefix + sys_error());
  const auto entries = read_central_directory(zip.get());
  if (!entries) return fail(kUnzipNotZipPrefix + entries.error());
  uint64_t declared = 0;
  for (const Entry& entry : *entries) {
    if (auto s = unpack_entry(zip.get(), entry, *folder, declared); !s) return fail(s.error());
  }
  if (auto found = find_installer(*folder)) return *found;
  return fail(kUnzipNoInstallerText);
}

}  // namespace mirevol
