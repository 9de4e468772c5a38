#include "archive/zip.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/utf8.h"
#include "archive/inflate.h"

namespace la {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::uint64_t kMaxField32 = 0xFFFFFFFFu;

constexpr std::string_view kNoDirectory = "ZIP 缺少中央目录（文件可能被截断）";

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Callers have checked that the field lies within the data.
std::uint32_t get16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t get32(std::string_view b, std::uint64_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// The name as stored: "\" becomes "/", leading "/" go; empty when it may not be stored.
std::string stored_name(std::string_view given) {
  std::string name(given);
  std::replace(name.begin(), name.end(), '\\', '/');
  name.erase(0, name.find_first_not_of('/'));
  if (name.find("..") != std::string::npos) name.clear();
  return name;
}

bool skipped_name(std::string_view name) {
  return name.empty() || name.back() == '/' || name.find("..") != std::string_view::npos;
}

// For the error text: a NUL would cut the message short wherever it is shown.
std::string shown_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') out += "\xEF\xBF\xBD";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

Result<ZipLayout, std::string> plan_zip(const std::vector<ZipEntrySize>& entries) {
  if (entries.size() > 0xFFFF) return fail(std::string("ZIP 条目过多"));
  ZipLayout layout;
  layout.names.reserve(entries.size());
  std::uint64_t offset = 0, directory_size = 0;
  for (const ZipEntrySize& e : entries) {
    std::string name = stored_name(e.name);
    if (name.empty() || name.size() > 0xFFFF) return fail("ZIP 条目路径非法：" + std::string(e.name));
    if (e.size > kMaxField32) return fail("ZIP 条目过大：" + std::string(e.name));
    if (offset > kMaxField32) return fail(std::string("ZIP 归档过大"));
    offset += kLocalSize + name.size() + e.size;
    directory_size += kCentralSize + name.size();
    layout.names.push_back(std::move(name));
  }
  if (offset > kMaxField32 || directory_size > kMaxField32) return fail(std::string("ZIP 归档过大"));
  layout.size = offset + directory_size + kEndSize;
  return layout;
}

Result<std::string, std::string> write_zip(const std::vector<ZipEntry>& entries) {
  // The whole layout first, so that nothing is checksummed for an archive that cannot be
  // written.
  std::vector<ZipEntrySize> sizes;
  sizes.reserve(entries.size());
  for (const ZipEntry& e : entries) sizes.push_back({e.name, e.data.size()});
  auto layout = plan_zip(sizes);
  if (!layout) return fail(std::move(layout).error());
  const std::vector<std::string>& names = layout->names;

  std::string out;
  out.reserve(layout->size);
  std::vector<std::uint32_t> crcs, offsets;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t size = static_cast<std::uint32_t>(entries[i].data.size());
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    crcs.push_back(crc32(entries[i].data));
    put32(out, kLocalSignature);
    put16(out, 20);      // version needed to extract
    put16(out, 0x0800);  // names are UTF-8
    put16(out, 0);       // stored
    put16(out, 0);       // time
    put16(out, 33);      // 1980-01-01
    put32(out, crcs[i]);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(names[i].size()));
    put16(out, 0);  // extra field length
    out += names[i];
    out += entries[i].data;
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t size = static_cast<std::uint32_t>(entries[i].data.size());
    put32(out, kCentralSignature);
    put16(out, 20);  // version made by
    put16(out, 20);  // version needed to extract
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, 0);
    put16(out, 33);
    put32(out, crcs[i]);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(names[i].size()));
    put16(out, 0);            // extra field length
    put16(out, 0);            // comment length
    put16(out, 0);            // disk number start
    put16(out, 0);            // internal attributes
    put32(out, 0x01A40000u);  // permission bits 0644
    put32(out, offsets[i]);
    out += names[i];
  }
  const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t directory_size = static_cast<std::uint32_t>(out.size() - directory_offset);
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);  // comment length
  return out;
}

namespace {

constexpr std::size_t kDirectoryBlock = 64 * 1024;

// The directory read a block at a time through read_at, so that an archive whose directory
// offset points far back is not read whole at once.
class DirectoryCursor {
 public:
  DirectoryCursor(std::uint64_t size, const ZipReadAt& read_at) : size_(size), read_at_(read_at) {}
  // `n` bytes at `at`, which the caller has checked lie within the archive; valid until the
  // next call.
  Result<std::string_view, std::string> view(std::uint64_t at, std::size_t n) {
    if (at < at_ || at + n > at_ + block_.size()) {
      auto got = read_at_(at, static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kDirectoryBlock), size_ - at)));
      if (!got) return fail(std::move(got).error());
      block_ = std::move(*got);
      at_ = at;
    }
    return std::string_view(block_).substr(at - at_, n);
  }

 private:
  std::uint64_t size_;
  const ZipReadAt& read_at_;
  std::string block_;
  std::uint64_t at_ = 0;
};

// Whether `n` bytes at `at` lie within an archive of `size` bytes, without overflow.
bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t n) { return at <= size && n <= size - at; }

// An entry's bytes in the archive, from its local header to the end of its data.
struct Span {
  std::uint64_t begin, end;
  std::size_t entry;
};

// Entries that share bytes are refused: one entry's data read as another's, or the same
// data under many names, would let a small archive stand for many times its size.
std::string overlap_error(std::vector<Span> spans, const std::vector<ZipEntryPlace>& places) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin >= spans[i - 1].end) continue;
    const std::size_t first = std::min(spans[i].entry, spans[i - 1].entry);
    const std::size_t second = std::max(spans[i].entry, spans[i - 1].entry);
    return "ZIP 条目数据重叠：" + places[first].name + " 与 " + places[second].name;
  }
  return {};
}

// The walk behind every reader. With `only`, entries of other names are passed over before
// their local header is read, and the walk ends at the first entry of that name.
Result<std::vector<ZipEntryPlace>, std::string> list_entries(std::uint64_t size, const ZipReadAt& read_at,
                                                            const ZipLimits& limits, const std::string_view* only) {
  if (size < kEndSize) return fail(std::string(kNoDirectory));
  // The end record is the last one within reach of a comment of at most 65,535 bytes.
  const std::uint64_t last = size - kEndSize;
  const std::uint64_t first = last >= 0xFFFF ? last - 0xFFFF : 0;
  auto tail = read_at(first, static_cast<std::size_t>(size - first));
  if (!tail) return fail(std::move(tail).error());
  const std::string_view window = *tail;
  std::size_t end = static_cast<std::size_t>(last - first);
  while (get32(window, end) != kEndSignature) {
    if (end == 0) return fail(std::string(kNoDirectory));
    --end;
  }
  const std::uint32_t count = get16(window, end + 10);
  const std::uint64_t directory = get32(window, end + 16);
  if (directory >= size) return fail(std::string("ZIP 中央目录偏移越界"));

  DirectoryCursor cursor(size, read_at);
  std::vector<ZipEntryPlace> places;
  std::vector<Span> spans;
  std::uint64_t at = directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(size, at, kCentralSize)) break;
    auto header = cursor.view(at, kCentralSize);
    if (!header) return fail(std::move(header).error());
    const std::string_view h = *header;
    if (get32(h, 0) != kCentralSignature) break;
    if (i >= limits.max_entries) return fail(std::string("ZIP 条目过多"));
    ZipEntryPlace place;
    place.method = get16(h, 10);
    place.crc = get32(h, 16);
    place.compressed_size = get32(h, 20);
    place.uncompressed_size = get32(h, 24);
    const std::uint32_t name_length = get16(h, 28);
    const std::uint64_t next = at + kCentralSize + name_length + get16(h, 30) + get16(h, 32);
    const std::uint64_t local = get32(h, 42);
    if (!fits(size, at + kCentralSize, name_length)) return fail(std::string("ZIP 文件名越界"));
    auto name_bytes = cursor.view(at + kCentralSize, name_length);
    if (!name_bytes) return fail(std::move(name_bytes).error());
    // Every name is read as UTF-8, flag bit 11 or not: a CP437 name's high bytes become U+FFFD.
    place.name = utf8_lossy(*name_bytes);
    std::replace(place.name.begin(), place.name.end(), '\\', '/');
    at = next;

    if (place.name.find('\0') != std::string::npos) return fail("ZIP 条目名称非法：" + shown_name(place.name));
    if (skipped_name(place.name) || (only && place.name != *only)) continue;
    // A header that is missing or cut short is damage to report: passing over it would
    // drop the entry without a word.
    if (!fits(size, local, kLocalSize)) return fail("ZIP 条目本地头损坏：" + place.name);
    auto local_header = read_at(local, kLocalSize);
    if (!local_header) return fail(std::move(local_header).error());
    if (get32(*local_header, 0) != kLocalSignature) return fail("ZIP 条目本地头损坏：" + place.name);
    place.offset = local + kLocalSize + get16(*local_header, 26) + get16(*local_header, 28);
    if (!fits(size, place.offset, place.compressed_size)) return fail("ZIP 条目数据越界：" + place.name);
    if (place.method != 0 && place.method != 8)
      return fail("不支持的 ZIP 压缩算法 " + std::to_string(place.method) + "：" + place.name);
    spans.push_back({local, place.offset + place.compressed_size, places.size()});
    places.push_back(std::move(place));
    if (only) break;
  }
  if (std::string overlap = overlap_error(std::move(spans), places); !overlap.empty()) return fail(std::move(overlap));
  return places;
}

// The entries of an archive held in memory, each handed to `take` before the next is inflated:
// stored ones left where they lie.
Result<Unit, std::string> visit_entries(std::string_view bytes, const ZipLimits& limits, const std::string_view* only,
                                        const std::function<void(ZipEntryView&&)>& take) {
  const ZipReadAt read_at = [bytes](std::uint64_t at, std::size_t n) -> Result<std::string, std::string> {
    return std::string(bytes.substr(at, n));
  };
  auto places = list_entries(bytes.size(), read_at, limits, only);
  if (!places) return fail(std::move(places).error());
  std::uint64_t total = 0;
  for (ZipEntryPlace& place : *places) {
    const std::string_view content = bytes.substr(place.offset, place.compressed_size);
    const std::uint64_t room = limits.max_total_size - std::min(total, limits.max_total_size);
    // The name moves into the entry only once every error that names it is behind.
    ZipEntryView entry{{}, {}, {}, place.method == 8};
    if (place.method == 0) {
      if (content.size() > room) return fail(std::string(kZipTotalError));
      if (std::string e = zip_crc_error(place, crc32(content)); !e.empty()) return fail(std::move(e));
      entry.stored = content;
    } else {
      auto inflated = inflate_zip_entry(place, content, room, limits);
      if (!inflated) return fail(std::move(inflated).error());
      entry.inflated = std::move(inflated).value();
    }
    entry.name = std::move(place.name);
    total += entry.data().size();
    take(std::move(entry));
  }
  return Unit{};
}

Result<std::vector<ZipEntryView>, std::string> walk_zip(std::string_view bytes, const ZipLimits& limits,
                                                        const std::string_view* only) {
  std::vector<ZipEntryView> entries;
  auto walked = visit_entries(bytes, limits, only, [&](ZipEntryView&& e) { entries.push_back(std::move(e)); });
  if (!walked) return fail(std::move(walked).error());
  return entries;
}

}  // namespace

Result<std::vector<ZipEntryPlace>, std::string> list_zip(std::uint64_t archive_size, const ZipReadAt& read_at,
                                                         const ZipLimits& limits) {
  return list_entries(archive_size, read_at, limits, nullptr);
}

Result<std::string, std::string> inflate_zip_entry(const ZipEntryPlace& entry, std::string_view compressed,
                                                   std::uint64_t room, const ZipLimits& limits) {
  const std::uint64_t bound = std::min(limits.max_entry_size, room);
  auto inflated = inflate(compressed, bound, std::min(entry.uncompressed_size, bound));
  if (!inflated) {
    // The bound is the smaller of two limits: name the one that was hit.
    if (inflated.error().kind == InflateFailure::output_limit && room < limits.max_entry_size)
      return fail(std::string(kZipTotalError));
    return fail("ZIP 条目解压失败：" + entry.name + "（" + inflated.error().message + "）");
  }
  if (std::string e = zip_crc_error(entry, crc32(*inflated)); !e.empty()) return fail(std::move(e));
  return std::move(inflated).value();
}

std::string zip_crc_error(const ZipEntryPlace& entry, std::uint32_t crc) {
  return crc == entry.crc ? std::string() : "ZIP 条目 CRC-32 校验失败：" + entry.name;
}

Result<std::vector<ZipEntryView>, std::string> read_zip_views(std::string_view bytes, const ZipLimits& limits) {
  return walk_zip(bytes, limits, nullptr);
}

Result<Unit, std::string> visit_zip_views(std::string_view bytes, const std::function<void(ZipEntryView&&)>& take,
                                          const ZipLimits& limits) {
  return visit_entries(bytes, limits, nullptr, take);
}

Result<std::optional<ZipEntryView>, std::string> read_zip_entry(std::string_view bytes, std::string_view name,
                                                                const ZipLimits& limits) {
  auto found = walk_zip(bytes, limits, &name);
  if (!found) return fail(std::move(found).error());
  if (found->empty()) return std::optional<ZipEntryView>();
  return std::optional<ZipEntryView>(std::move(found->front()));
}

Result<std::vector<ZipEntry>, std::string> read_zip(std::string_view bytes, const ZipLimits& limits) {
  auto views = read_zip_views(bytes, limits);
  if (!views) return fail(std::move(views).error());
  std::vector<ZipEntry> entries;
  entries.reserve(views->size());
  for (ZipEntryView& e : *views)
    entries.push_back({std::move(e.name), e.deflated ? std::move(e.inflated) : std::string(e.stored)});
  return entries;
}

}  // namespace la
