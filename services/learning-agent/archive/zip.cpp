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

// Whether `size` bytes at `at` lie within the data, without overflow for any field values.
bool fits(std::string_view b, std::uint64_t at, std::uint64_t size) { return at <= b.size() && size <= b.size() - at; }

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

// The walk behind both readers. With `only`, entries of other names are passed over before
// their data is touched, and the walk ends at the first entry of that name.
Result<std::vector<ZipEntryView>, std::string> walk_zip(std::string_view bytes, const ZipLimits& limits,
                                                        const std::string_view* only) {
  if (bytes.size() < kEndSize) return fail(std::string(kNoDirectory));
  // The end record is the last one within reach of a comment of at most 65,535 bytes.
  const std::size_t last = bytes.size() - kEndSize;
  const std::size_t first = last >= 0xFFFF ? last - 0xFFFF : 0;
  std::size_t end = last;
  while (get32(bytes, end) != kEndSignature) {
    if (end == first) return fail(std::string(kNoDirectory));
    --end;
  }
  const std::uint32_t count = get16(bytes, end + 10);
  const std::uint64_t directory = get32(bytes, end + 16);
  if (directory >= bytes.size()) return fail(std::string("ZIP 中央目录偏移越界"));

  std::vector<ZipEntryView> entries;
  std::uint64_t total = 0;
  std::uint64_t at = directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(bytes, at, kCentralSize) || get32(bytes, at) != kCentralSignature) break;
    if (i >= limits.max_entries) return fail(std::string("ZIP 条目过多"));
    const std::uint32_t method = get16(bytes, at + 10);
    const std::uint64_t compressed_size = get32(bytes, at + 20);
    const std::uint64_t uncompressed_size = get32(bytes, at + 24);
    const std::uint32_t name_length = get16(bytes, at + 28);
    const std::uint64_t local = get32(bytes, at + 42);
    if (!fits(bytes, at + kCentralSize, name_length)) return fail(std::string("ZIP 文件名越界"));
    // Every name is read as UTF-8, flag bit 11 or not: a CP437 name's high bytes become U+FFFD.
    std::string name = utf8_lossy(bytes.substr(at + kCentralSize, name_length));
    std::replace(name.begin(), name.end(), '\\', '/');
    at += kCentralSize + name_length + get16(bytes, at + 30) + get16(bytes, at + 32);

    if (name.find('\0') != std::string::npos) return fail("ZIP 条目名称非法：" + shown_name(name));
    if (skipped_name(name) || (only && name != *only)) continue;
    if (!fits(bytes, local, kLocalSize) || get32(bytes, local) != kLocalSignature) continue;
    const std::uint64_t start = local + kLocalSize + get16(bytes, local + 26) + get16(bytes, local + 28);
    if (!fits(bytes, start, compressed_size)) return fail("ZIP 条目数据越界：" + name);
    const std::string_view content = bytes.substr(start, compressed_size);

    const std::uint64_t room = limits.max_total_size - std::min(total, limits.max_total_size);
    ZipEntryView entry{std::move(name), {}, {}, method == 8};
    if (method == 0) {
      if (content.size() > room) return fail(std::string("ZIP 解压总量超过上限"));
      entry.stored = content;
    } else if (method == 8) {
      const std::uint64_t bound = std::min(limits.max_entry_size, room);
      auto inflated = inflate(content, bound, std::min(uncompressed_size, bound));
      if (!inflated) {
        // The bound is the smaller of two limits: name the one that was hit.
        if (inflated.error().kind == InflateFailure::output_limit && room < limits.max_entry_size)
          return fail(std::string("ZIP 解压总量超过上限"));
        return fail("ZIP 条目解压失败：" + entry.name + "（" + inflated.error().message + "）");
      }
      entry.inflated = std::move(inflated).value();
    } else {
      return fail("不支持的 ZIP 压缩算法 " + std::to_string(method) + "：" + entry.name);
    }
    total += entry.data().size();
    entries.push_back(std::move(entry));
    if (only) break;
  }
  return entries;
}

}  // namespace

Result<std::vector<ZipEntryView>, std::string> read_zip_views(std::string_view bytes, const ZipLimits& limits) {
  return walk_zip(bytes, limits, nullptr);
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
