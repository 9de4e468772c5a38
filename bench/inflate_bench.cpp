// Inflating against libdeflate in the same process, on 64 MiB of text and on a tar of
// /usr/include, both at level 6: speed, identical output; then the same verdict as zlib on
// damaged streams, and the peak memory of reading the entry from a ZIP. Both sides get the same
// treatment: a fresh output buffer of the known size every round (none reused), its pages
// prepared by our own prefault (huge pages, mapped in ahead), which ours does in steps as it
// writes and the reference's buffer gets whole before its call, inside its timed round; no I/O.
#include <libdeflate.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "../services/learning-agent/tests/support/zlib_deflate.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "archive/inflate.h"
#include "archive/zip.h"
#include "base/util.h"
#include "timing.h"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

std::uint32_t next_random(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state >> 33);
}

// Lines of words drawn with a skewed distribution from ASCII and Chinese vocabularies, with
// numbers: roughly the mix of a study package, compressing about 3:1 at level 6.
std::string make_text() {
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "an", "el", "or", "ix", "um", "de"};
  static const char* const hanzi[] = {"学", "习", "资", "料", "知", "识", "点", "章", "节", "练", "题", "答", "案", "总",
                                      "结", "复", "盘", "目", "标", "方", "法", "记", "忆", "理", "解", "应", "用", "考"};
  std::uint64_t r = 2024;
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const bool chinese = i % 3 == 0;
    const int parts = 1 + static_cast<int>(next_random(r) % 4);
    for (int k = 0; k < parts; ++k) w += chinese ? hanzi[next_random(r) % 28] : syllables[next_random(r) % 14];
    words.push_back(w);
  }
  std::string text;
  text.reserve(kSize + 256);
  while (text.size() < kSize) {
    const int count = 4 + static_cast<int>(next_random(r) % 12);
    for (int k = 0; k < count; ++k) {
      // The product of two uniform picks favours the first words, as real vocabularies do.
      const std::size_t pick = static_cast<std::size_t>(next_random(r) % 3000) * (next_random(r) % 3000) / 3000;
      text += words[pick];
      text += k + 1 < count ? (next_random(r) % 7 == 0 ? "，" : " ") : "。\n";
    }
    if (next_random(r) % 5 == 0) text += std::to_string(next_random(r) % 100000) + "\n";
  }
  text.resize(kSize);
  return text;
}

using la::test::zlib_deflate;

struct ZlibResult {
  bool ok = false;
  std::string message;  // zlib's text, "input ended" or "output full"
  std::size_t size = 0;
};

// A fresh buffer of `size` bytes prepared as ours prepares its output.
template <class T>
std::unique_ptr<T[]> prepared_buffer(std::size_t size) {
  std::unique_ptr<T[]> out(new T[size]);
  la::prefault(reinterpret_cast<char*>(out.get()), size);
  return out;
}

// Raw inflate into a fresh buffer of `capacity` bytes, the way a caller with a known size
// would; fresh and prepared as ours is.
ZlibResult zlib_inflate(const std::string& in, std::size_t capacity, std::unique_ptr<unsigned char[]>& out) {
  out = prepared_buffer<unsigned char>(capacity);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.get();
  z.avail_out = static_cast<uInt>(capacity);
  const int rc = inflate(&z, Z_FINISH);
  ZlibResult r;
  r.size = z.total_out;
  r.ok = rc == Z_STREAM_END;
  if (!r.ok) r.message = z.msg ? z.msg : (z.avail_out == 0 ? "output full" : "input ended");
  inflateEnd(&z);
  return r;
}

// Our messages that match a zlib failure. zlib also rejects incomplete codes and more than
// 286/30 declared codes, which this inflater accepts, so after those ours reads on.
std::set<std::string> matching(const std::string& zlib_message) {
  const std::string p = "DEFLATE ";
  if (zlib_message == "invalid block type") return {p + "块类型非法"};
  if (zlib_message == "invalid stored block lengths") return {p + "存储块长度校验失败"};
  if (zlib_message == "invalid bit length repeat") return {p + "重复码缺少前值", p + "码长越界"};
  if (zlib_message == "invalid code lengths set" || zlib_message == "invalid literal/lengths set" ||
      zlib_message == "invalid distances set")
    return {p + "霍夫曼编码超额"};
  if (zlib_message == "invalid literal/length code") return {p + "霍夫曼编码非法", p + "长度符号越界", p + "数据提前结束"};
  if (zlib_message == "invalid distance code") return {p + "霍夫曼编码非法", p + "距离符号越界", p + "数据提前结束"};
  if (zlib_message == "invalid distance too far back") return {p + "距离越界"};
  if (zlib_message == "input ended") return {p + "数据提前结束"};
  if (zlib_message == "output full") return {std::string(la::kInflateLimitError)};
  return {};  // "too many length or distance symbols", "missing end-of-block": any failure
}


std::string zip_of(const std::string& compressed, const std::string& text);

// Reads the ZIP and writes its peak to `report_fd`. In "read" mode it reads the entry too; the
// baseline reads a 4 KiB entry instead, so that the code's own pages count on both sides and
// the difference is the memory the 64 MiB entry takes (they came to 0.2 % of it).
int child(const char* path, const char* mode, std::size_t expected, int report_fd) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (bytes.empty()) return 1;
  if (std::strcmp(mode, "read") == 0) {
    auto entries = la::read_zip(bytes);
    if (!entries.ok() || entries->size() != 1 || (*entries)[0].data.size() != expected) return 1;
  } else {
    std::string small;
    for (int i = 0; small.size() < 4096; ++i) small += "第" + std::to_string(i * 7919 % 1000) + "题 words ";
    small.resize(4096);
    auto entries = la::read_zip(zip_of(zlib_deflate(small), small));
    if (!entries.ok() || entries->size() != 1 || (*entries)[0].data != small) return 1;
  }
  const long peak = bench::peak_rss_kb() * 1024;
  return write(report_fd, &peak, sizeof peak) == sizeof peak ? 0 : 1;
}

void put(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One DEFLATE entry, written here since write_zip stores only.
std::string zip_of(const std::string& compressed, const std::string& text) {
  const std::string name = "big.txt";
  const std::uint32_t crc = la::crc32(text);
  std::string z;
  put(z, 0x04034b50, 4), put(z, 20, 2), put(z, 0x0800, 2), put(z, 8, 2), put(z, 0, 4), put(z, crc, 4);
  put(z, compressed.size(), 4), put(z, text.size(), 4), put(z, name.size(), 2), put(z, 0, 2);
  z += name + compressed;
  const std::size_t directory = z.size();
  put(z, 0x02014b50, 4), put(z, 20, 2), put(z, 20, 2), put(z, 0x0800, 2), put(z, 8, 2), put(z, 0, 4), put(z, crc, 4);
  put(z, compressed.size(), 4), put(z, text.size(), 4), put(z, name.size(), 2), put(z, 0, 8), put(z, 0, 4);
  put(z, 0, 4);
  z += name;
  const std::size_t directory_size = z.size() - directory;
  put(z, 0x06054b50, 4), put(z, 0, 4), put(z, 1, 2), put(z, 1, 2), put(z, directory_size, 4), put(z, directory, 4);
  put(z, 0, 2);
  return z;
}

// Runs this program again as a child (a fresh image, not a fork holding our buffers) and
// returns its peak resident size in bytes.
long run_child(const std::string& zip_path, const char* mode, std::size_t expected, bool& ok) {
  const std::string size = std::to_string(expected);
  int fds[2];
  if (pipe(fds) != 0) return ok = false, 0;
  const std::string report = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    execl("/proc/self/exe", "inflate_bench", "--child", zip_path.c_str(), mode, size.c_str(), report.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  long peak = 0;
  const bool got = read(fds[0], &peak, sizeof peak) == sizeof peak;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ok = ok && got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return peak;
}

// A tar of /usr/include: source text of many kinds, as in a package of real documents.
std::string include_tar() {
  std::string tar;
  if (FILE* p = popen("tar cf - -C /usr include 2>/dev/null", "r")) {
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) tar.append(chunk, n);
    pclose(p);
  }
  return tar;
}

// Interleaved rounds against libdeflate, each side writing into a fresh buffer of the known
// size (as read_zip knows it), prepared alike, with its decoder state made afresh (as ours makes
// its tables every call); each output is compared and freed outside the times.
bool measure_speed(const char* what, const std::string& text, const std::string& compressed) {
  bool same = true;
  std::optional<la::Result<std::string, la::InflateError>> ours;
  std::unique_ptr<char[]> theirs;
  libdeflate_result theirs_result = LIBDEFLATE_SUCCESS;
  std::size_t got = 0;
  const bench::Pair p = bench::interleave(
      8, [&] { ours.emplace(la::inflate(compressed, la::kInflateDefaultLimit, text.size())); },
      [&] {
        theirs = prepared_buffer<char>(text.size());
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        theirs_result =
            libdeflate_deflate_decompress(d, compressed.data(), compressed.size(), theirs.get(), text.size(), &got);
        libdeflate_free_decompressor(d);
      },
      [&](bool mine) {
        if (mine) {
          same = same && ours->ok() && **ours == text;
          ours.reset();
        } else {
          same = same && theirs_result == LIBDEFLATE_SUCCESS && got == text.size() &&
                 std::memcmp(theirs.get(), text.data(), got) == 0;
          theirs.reset();
        }
      });
  std::unique_ptr<unsigned char[]> zout;
  const double zlib_s = bench::seconds_of([&] { zlib_inflate(compressed, text.size(), zout); });
  const double unhinted_s = bench::seconds_of([&] {
    auto ours = la::inflate(compressed);
    same = same && ours.ok() && *ours == text;
  });
  const bool met = bench::report(std::string("inflate ") + what, "libdeflate", p, 1.0);
  std::printf("  zlib once %.4f s (ours/zlib %.2f); without a size hint ours once %.4f s\n", zlib_s,
              p.ours_min() / zlib_s, unhinted_s);
  std::printf("  identical output: %s\n", same ? "yes" : "NO");
  return same && met;
}

// One byte changed at spread positions, and cuts: both must fail, or both give the same bytes.
bool compare_damaged(const std::string& text, const std::string& compressed) {
  std::vector<std::size_t> positions = {0, 1, 2, 3, 7, 20, 100, 1000, 54321};
  for (int k = 1; k <= 8; ++k) positions.push_back(compressed.size() * k / 9);
  positions.push_back(compressed.size() - 3);
  positions.push_back(compressed.size() - 1);
  int agree = 0, matched = 0, total = 0;
  std::uint64_t r = 77;
  auto compare = [&](const std::string& stream, const std::string& what) {
    std::unique_ptr<unsigned char[]> out;
    const std::size_t limit = text.size() + (1 << 20);
    ZlibResult z = zlib_inflate(stream, limit, out);
    auto ours = la::inflate(stream, limit, text.size());
    ++total;
    bool verdict = z.ok == ours.ok();
    if (verdict && z.ok) verdict = ours->size() == z.size && std::memcmp(ours->data(), out.get(), z.size) == 0;
    const std::set<std::string> expected = z.ok ? std::set<std::string>{} : matching(z.message);
    const bool message = z.ok || expected.empty() || (!ours.ok() && expected.count(ours.error().message));
    agree += verdict;
    matched += verdict && message;
    std::printf("  %-22s zlib: %-36s ours: %s%s\n", what.c_str(), z.ok ? "ok" : z.message.c_str(),
                ours.ok() ? "ok" : ours.error().message.c_str(), !verdict ? "  <- verdicts differ" : !message ? "  <- other cause" : "");
  };
  std::printf("damaged streams:\n");
  for (std::size_t p : positions) {
    std::string damaged = compressed;
    damaged[p] = static_cast<char>(damaged[p] ^ (1 + next_random(r) % 255));
    compare(damaged, "byte " + std::to_string(p) + " changed");
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, compressed.size() / 2, compressed.size() - 1})
    compare(compressed.substr(0, cut), "cut at " + std::to_string(cut));
  std::printf("damaged streams: %d of %d same verdict, %d of %d same cause\n", agree, total, matched, total);
  return agree == total;
}

// Peak memory of read_zip on a ZIP holding the entry, each in a fresh child process.
bool measure_memory(const char* path) {
  malloc_trim(0);
  bool children_ok = true;
  const long baseline = run_child(path, "baseline", kSize, children_ok);
  const long peak = run_child(path, "read", kSize, children_ok);
  const double memory = static_cast<double>(peak - baseline) / static_cast<double>(kSize);
  std::printf("  child peak %ld KiB, baseline holding the ZIP and a 4 KiB entry read %ld KiB%s\n", peak / 1024,
              baseline / 1024, children_ok ? "" : " (a child failed)");
  const bool met = memory <= 1.0;
  std::printf("peak memory: %.3f x output (goal <= 1.0%s)\n", memory, met ? "" : ", MISSED");
  return children_ok && met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return child(argv[2], argv[3], static_cast<std::size_t>(std::stoull(argv[4])), std::atoi(argv[5]));

  bench::print_machine();
  char path[] = "/tmp/inflate_bench.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  bool good = true;
  {
    const std::string text = make_text();
    const std::string compressed = zlib_deflate(text);
    std::printf("input: %zu bytes of text, %zu compressed at level 6 (%.2f:1)\n", text.size(), compressed.size(),
                static_cast<double>(text.size()) / static_cast<double>(compressed.size()));
    good = measure_speed("64MiB text", text, compressed) && good;
    good = compare_damaged(text, compressed) && good;
    const std::string zip = zip_of(compressed, text);
    std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
  }
  {
    const std::string tar = include_tar();
    const std::string compressed = zlib_deflate(tar);
    std::printf("input: a %zu-byte tar of /usr/include, %zu compressed at level 6 (%.2f:1)\n", tar.size(),
                compressed.size(), static_cast<double>(tar.size()) / static_cast<double>(compressed.size()));
    good = !tar.empty() && measure_speed("tar of /usr/include", tar, compressed) && good;
  }
  good = measure_memory(path) && good;
  unlink(path);
  return good ? 0 : 1;
}
