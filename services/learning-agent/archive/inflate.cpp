// DEFLATE decoder in the manner of zlib's puff: one state, one function per block type,
// all compressed blocks decoded by codes(). Symbols are decoded through lookup tables and
// a 64-bit bit buffer; a fast loop runs while the input and output margins make every
// check but the data's own unnecessary, and one careful step at a time handles the rest,
// so that the errors are exactly those of a decoder that reads one bit at a time.
#include "archive/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LA_ASAN 1
#endif
#endif
#ifdef LA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace la {
namespace {

#if defined(__GNUC__)
#define LA_INLINE inline __attribute__((always_inline))
#define LA_INLINE_LAMBDA __attribute__((always_inline))
#else
#define LA_INLINE inline
#define LA_INLINE_LAMBDA
#endif

static_assert(std::endian::native == std::endian::little, "the bit buffer loads input words as little-endian");

// Thrown from wherever decoding stops; like puff's longjmp, it spares every helper an
// error return in the paths that run per symbol.
struct Failed {
  InflateFailure kind;
};

std::string_view message(InflateFailure e) {
  switch (e) {
    case InflateFailure::end_of_data: return "DEFLATE 数据提前结束";
    case InflateFailure::bad_block_type: return "DEFLATE 块类型非法";
    case InflateFailure::stored_length_missing: return "DEFLATE 存储块长度缺失";
    case InflateFailure::stored_length_check: return "DEFLATE 存储块长度校验失败";
    case InflateFailure::stored_data_missing: return "DEFLATE 存储块数据缺失";
    case InflateFailure::repeat_without_previous: return "DEFLATE 重复码缺少前值";
    case InflateFailure::lengths_overrun: return "DEFLATE 码长越界";
    case InflateFailure::over_subscribed: return "DEFLATE 霍夫曼编码超额";
    case InflateFailure::bad_code: return "DEFLATE 霍夫曼编码非法";
    case InflateFailure::bad_length_symbol: return "DEFLATE 长度符号越界";
    case InflateFailure::bad_distance_symbol: return "DEFLATE 距离符号越界";
    case InflateFailure::distance_too_far: return "DEFLATE 距离越界";
    case InflateFailure::output_limit: return kInflateLimitError;
  }
  return "";
}

constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitRoot = 11;  // bits indexed by the first-level tables
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeLenRoot = 7;  // code-length codes are at most 7 bits: one level
constexpr unsigned kMaxLitSymbols = 288;
constexpr unsigned kMaxDistSymbols = 32;
constexpr unsigned kMaxMatch = 258;

// A table entry packs what decoding needs without a second lookup. Bits 0-7 are the bits it
// consumes, the code and its extra bits together, so that one shift drops both. A symbol's
// entry (literal or base) then holds in bits 8-15 the index width of the table looked up next
// (the distance root after a length, the literal/length root otherwise), so that one BMI1
// extract takes the next index straight from the bit buffer; bits 16-21 the code length
// alone and bits 22-30 the value (literal, base length, distance symbol), so that a length is
// its entry shifted down plus the extra bits, shifted down by the entry shifted less (a shift
// reads only the six low bits of its count). A special entry holds in
// bits 8-11 its code length (for a link: the sub-table's index bits), in 12-14 its kind, in
// 15 its flag and in 16-30 its value (a sub-table's offset). Literals also set bit 31, so
// that the fast loop tells the most frequent kind by the sign alone and the other common
// one, a base, by bit 15 clear.
enum Kind : std::uint32_t { kLiteral, kBase, kEnd, kLink, kNoCode, kBadSymbol };
constexpr std::uint32_t kLiteralFlag = std::uint32_t{1} << 31;
constexpr std::uint32_t kSpecialFlag = std::uint32_t{1} << 15;

constexpr std::uint32_t special_entry(std::uint32_t kind, std::uint32_t value = 0, std::uint32_t link_bits = 0,
                                      std::uint32_t len = 0) {
  return len | (kind == kLink ? link_bits : len) << 8 | kSpecialFlag | kind << 12 | value << 16;
}
constexpr std::uint32_t symbol_entry(bool literal, std::uint32_t value, std::uint32_t extra, std::uint32_t len,
                                     std::uint32_t next_width) {
  return (len + extra) | next_width << 8 | len << 16 | value << 22 | (literal ? kLiteralFlag : 0);
}
constexpr bool is_special(std::uint32_t e) { return (e & kSpecialFlag) != 0; }
constexpr unsigned total_bits(std::uint32_t e) { return e & 0xFF; }
constexpr unsigned code_len(std::uint32_t e) { return is_special(e) ? (e >> 8) & 0xF : (e >> 16) & 0xF; }
constexpr unsigned extra_bits(std::uint32_t e) { return total_bits(e) - code_len(e); }
constexpr unsigned link_bits(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t kind(std::uint32_t e) {
  return is_special(e) ? (e >> 12) & 0x7 : e & kLiteralFlag ? kLiteral : kBase;
}
constexpr unsigned value(std::uint32_t e) { return is_special(e) ? (e >> 16) & 0x7FFF : (e >> 22) & 0x1FF; }
constexpr bool is_literal(std::uint32_t e) { return (e & kLiteralFlag) != 0; }
constexpr std::uint64_t low_bits(std::uint64_t v, unsigned n) { return v & ((std::uint64_t{1} << n) - 1); }

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The entry of a symbol whose code is `len` bits long.
std::uint32_t litlen_symbol(unsigned sym, unsigned len) {
  if (sym < 256) return symbol_entry(true, sym, 0, len, kLitRoot);
  if (sym == 256) return special_entry(kEnd, 0, 0, len);
  if (sym < 286) return symbol_entry(false, kLengthBase[sym - 257], kLengthExtra[sym - 257], len, kDistRoot);
  return special_entry(kBadSymbol, 0, 0, len);  // 286 and 287 have codes in the fixed code but no meaning
}
// A distance entry is twice as wide: its low half is an entry as above, whose value is the
// symbol (the value bits could not hold the base distance); its high half holds in bits 32-47
// where the extra bits lie (their start in the low byte, their count in the high one, as one
// BMI1 extract takes them) and in bits 48-63 the base distance, so that the fast loop gets
// the distance from the entry alone: a look-up of the base and the masks and shifts around
// it took a tenth of a text's instructions.
std::uint64_t dist_symbol(unsigned sym, unsigned len) {
  if (sym >= 30) return special_entry(kBadSymbol, 0, 0, len);
  const std::uint64_t extra_field = len | std::uint64_t{kDistExtra[sym]} << 8;
  return symbol_entry(false, sym, kDistExtra[sym], len, kLitRoot) | extra_field << 32 |
         std::uint64_t{kDistBase[sym]} << 48;
}
std::uint32_t codelen_symbol(unsigned sym, unsigned len) { return symbol_entry(true, sym, 0, len, 0); }

// A first-level table of 2^root entries followed by the sub-tables of the longer codes.
// Left uninitialised: build_huffman writes every entry a lookup can reach, and a small
// stream should not pay for clearing 57 KB of tables.
template <class Entry>
struct CodeTable {
  CodeTable(unsigned root_bits, unsigned symbols, unsigned max_bits = kMaxBits)
      : root(root_bits),
        entries(new Entry[(std::size_t{1} << root_bits) +
                          (max_bits > root_bits ? std::size_t{symbols} << (max_bits - root_bits) : 0)]) {}
  unsigned root;
  std::unique_ptr<Entry[]> entries;
};
using HuffTable = CodeTable<std::uint32_t>;
using DistTable = CodeTable<std::uint64_t>;

enum class Built { complete, incomplete, over_subscribed };

// Bytes with their bits in reverse order.
constexpr auto kReversedByte = [] {
  std::array<std::uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i) r[b] |= static_cast<std::uint8_t>(((b >> i) & 1u) << (7 - i));
  return r;
}();

// Fills `t` with the canonical code of `lengths` (RFC 1951 3.2.2). An incomplete code is
// still built: its unused bit patterns become kNoCode entries.
// Built for each kind of symbol, since a dynamic block builds two tables and a call per
// symbol through a pointer would cost as much as the rest.
template <class Entry, Entry (*symbol)(unsigned, unsigned)>
Built build_huffman(const std::uint8_t* lengths, unsigned n, CodeTable<Entry>& t) {
  // The symbols in four parts, each with its own counts and, below, its own next codes: one
  // count per length for all took a store and a load of the same place for each run of equal
  // lengths, a chain of latencies that held half a table's build.
  constexpr unsigned kParts = 4;
  const unsigned part = n / kParts;
  unsigned part_count[kParts][kMaxBits + 1] = {};
  for (unsigned i = 0; i < part; ++i)
    for (unsigned q = 0; q < kParts; ++q) ++part_count[q][lengths[q * part + i]];
  for (unsigned i = kParts * part; i < n; ++i) ++part_count[kParts - 1][lengths[i]];
  unsigned count[kMaxBits + 1];
  for (unsigned len = 0; len <= kMaxBits; ++len)
    count[len] = part_count[0][len] + part_count[1][len] + part_count[2][len] + part_count[3][len];
  count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return Built::over_subscribed;
  }

  unsigned next[kMaxBits + 1] = {};
  for (unsigned len = 1, code = 0; len <= kMaxBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  // The short codes in order of length (and of code within a length), with their entries;
  // the long ones apart, for the sub-tables.
  const unsigned root = t.root;
  unsigned start[kMaxBits + 2] = {};
  for (unsigned len = 1; len <= root; ++len) start[len + 1] = start[len] + count[len];
  int slot[kMaxBits + 1];  // a short code's place less the code: a length's first code goes to start[len]
  for (unsigned len = 1; len <= root; ++len) slot[len] = static_cast<int>(start[len]) - static_cast<int>(next[len]);
  // An unused symbol (length 0) goes to a sink past the end: a test for it missed its branch
  // wherever unused and used symbols alternate, as a text's literals do.
  constexpr unsigned kSink = kMaxLitSymbols;
  Entry short_entry[kSink + 1];
  std::uint16_t short_index[kSink + 1];
  std::uint16_t long_sym[kMaxLitSymbols], long_index[kMaxLitSymbols];
  unsigned long_count = 0;
  // Each part's first code of a length follows the codes of that length in the parts before it.
  unsigned part_next[kParts][kMaxBits + 1];
  for (unsigned len = 0; len <= kMaxBits; ++len)
    for (unsigned q = 0, code = next[len]; q < kParts; ++q) {
      part_next[q][len] = code;
      code += part_count[q][len];
    }
  const auto place = [&](unsigned sym, unsigned* next_code) LA_INLINE_LAMBDA {
    const unsigned len = lengths[sym];
    const unsigned code = next_code[len]++;
    // Codes are sent most significant bit first but the bit buffer yields the least
    // significant first, so tables are indexed by the reversed code.
    const unsigned rev16 = static_cast<unsigned>(kReversedByte[code & 0xFF]) << 8 | kReversedByte[(code >> 8) & 0xFF];
    const auto index = static_cast<std::uint16_t>(rev16 >> (16 - len));
    if (len > root) [[unlikely]] {
      long_sym[long_count] = static_cast<std::uint16_t>(sym);
      long_index[long_count++] = index;
      return;
    }
    const unsigned k = len != 0 ? static_cast<unsigned>(slot[len] + static_cast<int>(code)) : kSink;
    short_entry[k] = symbol(sym, len);
    short_index[k] = index;
  };
  for (unsigned i = 0; i < part; ++i)
    for (unsigned q = 0; q < kParts; ++q) place(q * part + i, part_next[q]);
  for (unsigned sym = kParts * part; sym < n; ++sym) place(sym, part_next[kParts - 1]);

  const unsigned root_size = 1u << root;
  // The short codes length by length, each code's entry once: the first 2^len entries are
  // made whole for the codes of at most len bits and then doubled, since the entry of a code
  // of l bits repeats every 2^l entries. Writing each code's every repeat cost a branch miss
  // per symbol. A complete code writes every entry a lookup can reach (what the short codes
  // leave are the long codes' prefixes); only an incomplete one leaves patterns that match
  // nothing.
  unsigned len = 1;
  while (len < root && count[len] == 0) ++len;
  Entry* const entries = t.entries.get();
  unsigned size = 1u << len;
  if (left > 0) std::fill_n(entries, size, special_entry(kNoCode));
  for (;;) {
    for (unsigned k = start[len]; k < start[len + 1]; ++k) entries[short_index[k]] = short_entry[k];
    if (len == root) break;
    std::copy_n(entries, size, entries + size);
    size <<= 1;
    ++len;
  }
  if (long_count > 0) {
    // Only the prefixes of long codes are visited: clearing and scanning all 2^root of them
    // cost a tenth of a small block's decoding.
    std::uint8_t sub_bits[1u << kLitRoot];
    std::uint16_t prefixes[kMaxLitSymbols];
    unsigned count_prefixes = 0;
    for (unsigned k = 0; k < long_count; ++k) sub_bits[long_index[k] & (root_size - 1)] = 0;
    for (unsigned k = 0; k < long_count; ++k) {
      const unsigned prefix = long_index[k] & (root_size - 1);
      std::uint8_t& b = sub_bits[prefix];
      if (b == 0) prefixes[count_prefixes++] = static_cast<std::uint16_t>(prefix);
      b = std::max<std::uint8_t>(b, static_cast<std::uint8_t>(lengths[long_sym[k]] - root));
    }
    unsigned next_free = root_size;
    for (unsigned k = 0; k < count_prefixes; ++k) {
      const unsigned prefix = prefixes[k];
      entries[prefix] = special_entry(kLink, next_free, sub_bits[prefix], root);
      if (left > 0) std::fill_n(entries + next_free, 1u << sub_bits[prefix], special_entry(kNoCode));
      next_free += 1u << sub_bits[prefix];
    }
    for (unsigned k = 0; k < long_count; ++k) {
      const unsigned long_len = lengths[long_sym[k]];
      const Entry e = symbol(long_sym[k], long_len);
      const auto link = static_cast<std::uint32_t>(entries[long_index[k] & (root_size - 1)]);
      for (unsigned i = long_index[k] >> root; i < (1u << link_bits(link)); i += 1u << (long_len - root))
        entries[value(link) + i] = e;
    }
  }
  return left > 0 ? Built::incomplete : Built::complete;
}

// The low half of a distance entry is all that the careful steps read.
template <class Entry>
std::uint32_t lookup(const CodeTable<Entry>& t, std::uint64_t bits) {
  auto e = static_cast<std::uint32_t>(t.entries[low_bits(bits, t.root)]);
  if (kind(e) == kLink) [[unlikely]]
    e = static_cast<std::uint32_t>(t.entries[value(e) + low_bits(bits >> t.root, link_bits(e))]);
  return e;
}

struct FixedTables {
  HuffTable lit{kLitRoot, kMaxLitSymbols};
  DistTable dist{kDistRoot, kMaxDistSymbols};
};

const FixedTables& fixed_tables() {
  static const FixedTables tables = [] {
    FixedTables t;
    std::uint8_t lengths[kMaxLitSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_huffman<std::uint32_t, litlen_symbol>(lengths, kMaxLitSymbols, t.lit);
    std::fill(lengths, lengths + kMaxDistSymbols, 5);
    build_huffman<std::uint64_t, dist_symbol>(lengths, kMaxDistSymbols, t.dist);
    return t;
  }();
  return tables;
}

struct State {
  const std::uint8_t* in;
  const std::uint8_t* in_end;
  // Bits not yet used, least significant first. Above `bitcnt` it may hold copies of the
  // next input bits left by a word-wide refill; every load ORs the same bits there again.
  std::uint64_t bitbuf = 0;
  unsigned bitcnt = 0;

  std::string buf;  // its size is its capacity: writable, but only written up to `out`
  std::uint8_t* out_begin = nullptr;
  std::uint8_t* out = nullptr;
  std::uint8_t* out_end = nullptr;
  std::uint8_t* out_ready = nullptr;  // the fast loop writes below it: pages up to it are mapped in
  std::size_t limit;
  std::size_t planned;  // the capacity the hint asks for, taken once the output passes a first step

  HuffTable lit{kLitRoot, kMaxLitSymbols};
  DistTable dist{kDistRoot, kMaxDistSymbols};
  HuffTable codelen{kCodeLenRoot, 19, kCodeLenRoot};
  bool (*fast)(State&, const HuffTable&, const DistTable&) = nullptr;  // the fast loop this processor runs

  // Under the address sanitizer, what of the string's allocation lies past out_end (its
  // terminator included) is marked unaddressable while decoding, so that a copy that
  // overshoots the writable end is reported even where it stays inside the allocation.
  char* guarded = nullptr;
  std::size_t guarded_size = 0;
  ~State() { unguard(); }
  void guard() {
#ifdef LA_ASAN
    // Only a buffer on the heap: a short string's bytes lie inside the object itself.
    const char* const self = reinterpret_cast<const char*>(this);
    if (buf.data() >= self && buf.data() < self + sizeof *this) return;
    guarded = reinterpret_cast<char*>(out_end);
    guarded_size = static_cast<std::size_t>(buf.data() + buf.capacity() + 1 - guarded);
    ASAN_POISON_MEMORY_REGION(guarded, guarded_size);
#endif
  }
  void unguard() {
#ifdef LA_ASAN
    if (guarded) ASAN_UNPOISON_MEMORY_REGION(guarded, guarded_size);
#endif
    guarded = nullptr;
  }
};

std::size_t produced(const State& s) { return static_cast<std::size_t>(s.out - s.out_begin); }

// A large output's pages are mapped in a step ahead of the fast loop, one call per step, as huge
// pages where the kernel gives them: on virtual machines the first touch of each fresh 4 KiB
// page cost more than inflating it (as prefault in base/util.h says), and even small pages
// mapped in ahead cost a fault each there; a huge page costs one. Only a step ahead, so that a
// hint larger than the output costs at most one step of memory.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr std::size_t kMapAheadFrom = std::size_t{4} << 20;
#else
constexpr std::size_t kMapAheadFrom = SIZE_MAX;
#endif
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Two huge pages, for half the calls: with steps of one, the tar's inflating measured about
// 1-3 % slower beside a busy program (each call is a point where the thread may be moved to
// another processor, its caches and branch history left behind). A false hint costs at most
// these 4 MiB.
constexpr std::size_t kMapStep = 2 * kHugePage;

// The widest copies move two pieces of 32 bytes a round, so a match of up to 258 writes at most 320.
constexpr std::size_t kCopyPiece = 32;
constexpr std::size_t kFastOutput = (kMaxMatch + 2 * kCopyPiece - 1) / (2 * kCopyPiece) * (2 * kCopyPiece);

// Asks for huge pages over the whole huge pages inside the buffer: advice only, it maps in
// nothing, and no advice reaches memory outside the buffer.
void advise_huge(const char* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)size;
#endif
}

void point_at_buffer(State& s, std::size_t used) {
  s.out_begin = reinterpret_cast<std::uint8_t*>(s.buf.data());
  s.out = s.out_begin + used;
  s.out_end = s.out_begin + s.buf.size();
  const bool ahead = s.buf.size() >= kMapAheadFrom;
  s.out_ready = ahead ? s.out : s.out_end;
  if (ahead) advise_huge(s.buf.data(), s.buf.size());
}

// Moves out_ready to the huge-page boundary a step past the fast loop's margin, at most a step
// and the margin past out, mapping in the pages between. Advice only: where the kernel refuses
// it, the pages fault in as they are written.
void map_ahead(State& s) {
  std::uint8_t* const from = std::max(s.out_ready, s.out);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s.out);
  const std::size_t next = ((at + kFastOutput + kMapStep) & ~(kHugePage - 1)) - at;
  s.out_ready = s.out + std::min(next, static_cast<std::size_t>(s.out_end - s.out));
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Whole pages: every page the range touches holds some of the buffer, so it is mapped.
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(from) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(s.out_ready) + kPage - 1) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)from;
#endif
}

constexpr std::size_t kFirstStep = std::size_t{1} << 20;

// Sets the string's size to n without writing its bytes: the decoder writes each byte once,
// where resize() would first fill them all with zeros.
void resize_unwritten(std::string& buf, std::size_t n) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  buf.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
#else
  buf.resize(n);
#endif
}

// Makes n more bytes writable; the one place where the output limit is enforced (the
// fast loop never writes past out_end). The whole capacity is writable, and pages are only
// touched as output arrives; the capacity grows by half, through a fresh string that copies
// only what was written, since the standard library's growth would double and copy it all.
// A hint can be far larger than the output (a ZIP header may claim anything): a small planned
// capacity is taken only once the output outgrows a first step, so that a tiny stream does not
// ask for a buffer it would give back; a large one is taken at once, since its pages are mapped
// in only a step ahead of the output.
void room(State& s, std::size_t n) {
  if (static_cast<std::size_t>(s.out_end - s.out) >= n) return;
  const std::size_t used = produced(s);
  if (n > s.limit - used) throw Failed{InflateFailure::output_limit};
  s.unguard();
  const std::size_t need = used + n;
  const std::size_t cap = s.buf.capacity();
  std::size_t size = std::min(cap, s.limit);
  if (need > size) {
    size = std::min(s.limit, std::max({need, cap + cap / 2, s.planned}));
    std::string bigger;
    bigger.reserve(size);
    // Huge pages before the copy touches them, where the map-ahead will take them too.
    if (size >= kMapAheadFrom) advise_huge(bigger.data(), bigger.capacity());
    bigger.assign(s.buf.data(), used);
    s.buf.swap(bigger);
  }
  resize_unwritten(s.buf, std::max(need, std::min(s.buf.capacity(), s.limit)));
  point_at_buffer(s, used);
  s.guard();
}

// Loads whole bytes until n bits are held; false when the input ends first.
bool fill(State& s, unsigned n) {
  if (s.bitcnt >= n) return true;
  if (s.in_end - s.in >= 8) {
    // A whole word where the input allows: the same bits, fewer steps.
    std::uint64_t word;
    std::memcpy(&word, s.in, sizeof word);
    s.bitbuf |= word << s.bitcnt;
    s.in += (63 - s.bitcnt) >> 3;
    s.bitcnt |= 56;
    return true;
  }
  while (s.bitcnt < n) {
    if (s.in == s.in_end) return false;
    s.bitbuf |= std::uint64_t{*s.in++} << s.bitcnt;
    s.bitcnt += 8;
  }
  return true;
}

void drop(State& s, unsigned n) {
  s.bitbuf >>= n;
  s.bitcnt -= n;
}

unsigned bits(State& s, unsigned n) {
  if (!fill(s, n)) throw Failed{InflateFailure::end_of_data};
  unsigned v = static_cast<unsigned>(low_bits(s.bitbuf, n));
  drop(s, n);
  return v;
}

// One symbol, with the outcome of reading bit by bit: a pattern that matches no code is
// only known as such after 15 bits, so with fewer left the input has ended first.
template <class Entry>
std::uint32_t decode(State& s, const CodeTable<Entry>& t) {
  fill(s, kMaxBits);
  std::uint64_t look = s.bitcnt >= kMaxBits ? s.bitbuf : low_bits(s.bitbuf, s.bitcnt);
  std::uint32_t e = lookup(t, look);
  if (kind(e) == kNoCode) throw Failed{s.bitcnt >= kMaxBits ? InflateFailure::bad_code : InflateFailure::end_of_data};
  if (code_len(e) > s.bitcnt) throw Failed{InflateFailure::end_of_data};
  drop(s, code_len(e));
  return e;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A length/distance pair costs at most 15+5+15+13 = 48 bits, a refill gives at least 56.
constexpr std::size_t kFastInput = 8;


// The low n bits of v, by one instruction where the loop is built for BMI2, which reads
// only the low byte of n: an entry passes as its own count.
template <bool Bmi2>
LA_INLINE std::uint64_t low(std::uint64_t v, std::uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The intrinsic could not be inlined here, outside a function built for BMI2.
  if constexpr (Bmi2) {
    std::uint64_t r;
    asm("bzhi %2, %1, %0" : "=r"(r) : "r"(v), "r"(std::uint64_t{n}));
    return r;
  }
#endif
  return low_bits(v, n & 0xFF);
}

// The bits of v that `control` names: its low byte the first, its next byte the count.
template <bool Bmi2>
LA_INLINE std::uint64_t field(std::uint64_t v, std::uint64_t control) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Bmi2) {
    std::uint64_t r;
    asm("bextr %2, %1, %0" : "=r"(r) : "r"(v), "r"(control));
    return r;
  }
#endif
  return low_bits(v >> (control & 63), (control >> 8) & 0xFF);
}

// The index into the next table, of the bits past a symbol's entry `e`: the entry gives the
// start and the width itself, so that in the BMI2 build one extract stands between one
// lookup and the next.
template <bool Bmi2, unsigned Width>
LA_INLINE std::uint64_t next_index(std::uint64_t v, std::uint32_t e) {
  if constexpr (Bmi2) return field<true>(v, e);
  return (v >> (e & 63)) & ((std::uint64_t{1} << Width) - 1);
}

// 32 bytes from src to dst, src at least 16 bytes behind (32 for the wide form) unless the
// match is no longer than its distance. The wide form is one load and one store: GCC splits a
// 32-byte memcpy in two, a vector assignment it does not.
template <bool Wide>
LA_INLINE void copy_piece(std::uint8_t* dst, const std::uint8_t* src) {
#if defined(__GNUC__)
  if constexpr (Wide) {
    typedef unsigned char Piece __attribute__((vector_size(32), aligned(1), may_alias));
    *reinterpret_cast<Piece*>(dst) = *reinterpret_cast<const Piece*>(src);
    return;
  }
#endif
  // Through a local: where the match is shorter than 16 the two ranges may overlap, which
  // memcpy may not be given.
  for (int half = 0; half < 32; half += 16) {
    unsigned char piece[16];
    std::memcpy(piece, src + half, 16);
    std::memcpy(dst + half, piece, 16);
  }
}

// 64 bytes from src to dst where the match is no longer than its distance or the distance at
// least 64 (so a piece never needs the bytes stored beside it), both pieces loaded
// before either is stored: where the distance is under 64 the second load overlaps the first
// store, and loaded after it, it waited for that store to reach the cache (the bytes it takes
// from there lie past the match's end, to be written again).
LA_INLINE void copy_two_wide_pieces(std::uint8_t* dst, const std::uint8_t* src) {
#if defined(__GNUC__)
  typedef unsigned char Piece __attribute__((vector_size(32), aligned(1), may_alias));
  const Piece first = *reinterpret_cast<const Piece*>(src);
  const Piece second = *reinterpret_cast<const Piece*>(src + kCopyPiece);
  *reinterpret_cast<Piece*>(dst) = first;
  *reinterpret_cast<Piece*>(dst + kCopyPiece) = second;
#else
  copy_piece<false>(dst, src);
  copy_piece<false>(dst + kCopyPiece, src + kCopyPiece);
#endif
}

// Writes `byte` from dst to at least end, in pieces of 16 bytes, or 64 in the wide form.
template <bool Wide>
LA_INLINE void fill_run(std::uint8_t* dst, const std::uint8_t* end, std::uint8_t byte) {
#if defined(__GNUC__)
  if constexpr (Wide) {
    typedef unsigned char Piece __attribute__((vector_size(32), aligned(1), may_alias));
    const Piece run = Piece{} + byte;
    do {
      *reinterpret_cast<Piece*>(dst) = run;
      *reinterpret_cast<Piece*>(dst + kCopyPiece) = run;
      dst += 2 * kCopyPiece;
    } while (dst < end);
    return;
  }
#endif
  const std::uint64_t run = std::uint64_t{byte} * 0x0101010101010101u;
  do {
    std::memcpy(dst, &run, 8);
    std::memcpy(dst + 8, &run, 8);
    dst += 16;
  } while (dst < end);
}

// Decodes while at least 8 input bytes and kFastOutput output bytes below out_ready remain,
// so that every bit counted in the buffer is real and no write needs room(). Returns true
// when the end-of-block code was read, false when a margin ran out. Inlined into each build
// of the loop below, so that one can use the processor's BMI2 shifts.
template <bool Bmi2>
LA_INLINE bool fast_codes_body(State& s, const HuffTable& lit, const DistTable& dist) {
  const std::uint8_t* in = s.in;
  std::uint64_t bitbuf = s.bitbuf;
  // The count of bits held is the low byte: whole entries are subtracted, since an entry's
  // low byte is the count it consumes, and only that byte is ever read.
  std::uint32_t bitcnt = s.bitcnt;
  std::uint8_t* out = s.out;
  const std::uint8_t* const out_begin = s.out_begin;
  const std::uint32_t* const lt = lit.entries.get();
  const std::uint64_t* const dt = dist.entries.get();
  // Every literal/length and distance table has the same first level: constants spare registers.
  constexpr unsigned lroot = kLitRoot, droot = kDistRoot;
  constexpr std::uint64_t lmask = (std::uint64_t{1} << lroot) - 1;
  bool ended = false;
  // Signed: after a stored block the output may have passed out_ready.
  if (s.in_end - in < static_cast<std::ptrdiff_t>(kFastInput) ||
      s.out_ready - out < static_cast<std::ptrdiff_t>(kFastOutput))
    return false;
  // Past these, the next refill or the next match would need a margin check.
  const std::uint8_t* const in_last = s.in_end - kFastInput;
  std::uint8_t* const out_last = s.out_ready - kFastOutput;

  // After a refill all 64 bits are input: those above the count are the next bytes, loaded
  // again by the next refill. So a lookup may read up to 64 - (bits consumed) bits, which
  // is what lets the next entry be looked up before the refill that counts its bits.
  // Shifts take the count modulo 64, so an entry or the count shifts as it is.
#define LA_REFILL()                                 \
  do {                                              \
    bitbuf |= load_le64(in) << (bitcnt & 63);       \
    in += (~bitcnt >> 3) & 7;                       \
    bitcnt |= 56;                                   \
  } while (0)
#define LA_CONSUME(e)                          \
  do {                                         \
    bitbuf >>= (e) & 63;                       \
    bitcnt -= static_cast<std::uint32_t>(e);   \
  } while (0)
#define LA_LITERAL(e)                                                    \
  do {                                                                   \
    const std::uint64_t next = next_index<Bmi2, lroot>(bitbuf, e);       \
    LA_CONSUME(e);                                                       \
    *out++ = static_cast<std::uint8_t>((e) >> 22);                       \
    e = lt[next];                                                        \
  } while (0)

  // `e` is always the root entry of the bits at the bottom of the buffer. At the top of
  // the loop at least 56 bits are counted. Only entries that are not literals can be
  // links, so the literal path never tests for one.
  LA_REFILL();
  std::uint32_t e = lt[bitbuf & lmask];
  for (;;) {
    if (is_literal(e)) {
      // Three literals of at most 15 bits each leave at least 19 for the next lookup.
      LA_LITERAL(e);
      if (is_literal(e)) {
        LA_LITERAL(e);
        if (is_literal(e)) LA_LITERAL(e);
      }
    } else {
      if (e & kSpecialFlag) [[unlikely]] {
        if (kind(e) == kLink) e = lt[value(e) + low<Bmi2>(bitbuf >> lroot, link_bits(e))];
        if (e & kSpecialFlag) {
          if (kind(e) == kEnd) {
            LA_CONSUME(e);
            ended = true;
            break;
          }
          throw Failed{kind(e) == kNoCode ? InflateFailure::bad_code : InflateFailure::bad_length_symbol};
        }
        if (is_literal(e)) {
          LA_LITERAL(e);
          goto next;
        }
      }
      {
        std::uint64_t d = dt[next_index<Bmi2, droot>(bitbuf, e)];
        // A base entry's value is its top bits, the literal flag clear: no mask.
        const unsigned extra = static_cast<unsigned>(low<Bmi2>(bitbuf, e) >> ((e >> 16) & 63));
        const unsigned length = (e >> 22) + extra;
        LA_CONSUME(e);

        // The flag is tested in the low half, a test that pairs with its jump where a 64-bit mask
        // took an AND of a copy.
        if (static_cast<std::uint32_t>(d) & kSpecialFlag) [[unlikely]] {
          const auto link = static_cast<std::uint32_t>(d);
          if (kind(link) == kLink) d = dt[value(link) + low<Bmi2>(bitbuf >> droot, link_bits(link))];
          if (static_cast<std::uint32_t>(d) & kSpecialFlag)
            throw Failed{kind(static_cast<std::uint32_t>(d)) == kNoCode ? InflateFailure::bad_code
                                                                         : InflateFailure::bad_distance_symbol};
        }
        const std::uint64_t next = next_index<Bmi2, lroot>(bitbuf, static_cast<std::uint32_t>(d));
        // The extract reads only the low 16 bits of its control: a rotation brings them down
        // without a copy.
        const std::size_t distance = (d >> 48) + field<Bmi2>(bitbuf, std::rotr(d, 32));
        LA_CONSUME(d);
        if (distance > static_cast<std::size_t>(out - out_begin)) throw Failed{InflateFailure::distance_too_far};

        // An overlapping copy must see its own output, so its pieces never exceed the
        // distance. A match that does not overlap its source (distance >= length) may take
        // wider pieces: what they read past the source's end lands past the match's end, to
        // be written again.
        const std::uint8_t* src = out - distance;
        std::uint8_t* dst = out;
        out += length;
        if (Bmi2 && distance >= std::min<std::size_t>(length, 2 * kCopyPiece)) {
          if (length <= kCopyPiece) {
            // Most of a text's matches: one piece, whose load reaches half as far past the
            // source into bytes the last matches may still be storing (text 4 % faster).
            copy_piece<true>(dst, src);
          } else {
            // Two pieces without a test: a loop whose end the length decided missed its branch
            // on a tenth of a tar's matches.
            copy_two_wide_pieces(dst, src);
            while (dst + 2 * kCopyPiece < out) {
              dst += 2 * kCopyPiece;
              src += 2 * kCopyPiece;
              copy_two_wide_pieces(dst, src);
            }
          }
        } else if (Bmi2 && distance >= std::min<std::size_t>(length, kCopyPiece)) {
          // Overlapping, with a distance of 32 to 63: a piece's bytes may come from the one before.
          do {
            copy_piece<Bmi2>(dst, src);
            dst += kCopyPiece;
            src += kCopyPiece;
          } while (dst < out);
        } else if (distance >= std::min<std::size_t>(length, 16)) {
          do {
            copy_piece<false>(dst, src);
            dst += kCopyPiece;
            src += kCopyPiece;
          } while (dst < out);
        } else if (distance >= 8) {
          do {
            std::memcpy(dst, src, 8);
            std::memcpy(dst + 8, src + 8, 8);
            dst += 16;
            src += 16;
          } while (dst < out);
        } else if (distance == 1) {
          // A run of one byte, frequent in binary data and in a tar's padding: stored 16 at a
          // time without a call, or 64 where the loop has 32-byte stores.
          fill_run<Bmi2>(dst, out, *src);
        } else {
          // Distances 2 to 7: eight bytes at a time, of which the first `distance` are right;
          // each step moves on by the distance, so the next reads what this one wrote.
          do {
            std::uint64_t word;
            std::memcpy(&word, src, 8);
            std::memcpy(dst, &word, 8);
            dst += distance;
            src += distance;
          } while (dst < out);
        }
        // At most 48 bits were consumed since the refill, so the next entry can be looked up
        // before it. After the copy in the program, its load still runs during the copy, and
        // it is not held across the copy in a stack slot, which put a store and a load
        // between one symbol and the next.
        e = lt[next];
      }
    }
  next:
    if (in > in_last || out > out_last) break;
    LA_REFILL();
  }
#undef LA_REFILL
#undef LA_CONSUME
#undef LA_LITERAL

  s.in = in;
  s.bitbuf = bitbuf;
  s.bitcnt = bitcnt & 0xFF;
  s.out = out;
  return ended;
}

bool fast_codes_portable(State& s, const HuffTable& lit, const DistTable& dist) {
  return fast_codes_body<false>(s, lit, dist);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Its speed moved by 3 % with the place the linker gave it, as the code around it changed: at
// the start of a cache line, with its loops and jump targets on 32-byte bounds, it no longer
// depends on its neighbours. (Clang takes only the first.)
#if defined(__clang__)
#define LA_PLACED __attribute__((aligned(64)))
#else
#define LA_PLACED __attribute__((aligned(64), optimize("align-loops=32", "align-jumps=32")))
#endif
// The same loop where the variable shifts and masks are single BMI2 instructions and long
// copies move 32 bytes at a time.
__attribute__((target("bmi2,avx2"))) LA_PLACED bool fast_codes_bmi2(State& s, const HuffTable& lit,
                                                                   const DistTable& dist) {
  return fast_codes_body<true>(s, lit, dist);
}
#define LA_HAVE_BMI2_LOOP 1
#endif

using FastLoop = bool (*)(State&, const HuffTable&, const DistTable&);

bool loop_available(InflateLoop loop) {
  switch (loop) {
    case InflateLoop::portable: return true;
    case InflateLoop::bmi2:
#ifdef LA_HAVE_BMI2_LOOP
    {
      static const bool has = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                              __builtin_cpu_supports("avx2");
      return has;
    }
#else
      return false;
#endif
  }
  return false;
}

FastLoop fast_loop(InflateLoop loop) {
#ifdef LA_HAVE_BMI2_LOOP
  if (loop == InflateLoop::bmi2) return fast_codes_bmi2;
#endif
  (void)loop;
  return fast_codes_portable;
}

// One symbol near the end of the input or of the writable output. Returns true at the
// end of the block.
bool careful_symbol(State& s, const HuffTable& lit, const DistTable& dist) {
  std::uint32_t e = decode(s, lit);
  switch (kind(e)) {
    case kLiteral:
      room(s, 1);
      *s.out++ = static_cast<std::uint8_t>(value(e));
      return false;
    case kEnd:
      return true;
    case kBadSymbol:
      throw Failed{InflateFailure::bad_length_symbol};
    default:
      break;
  }
  const unsigned length = value(e) + bits(s, extra_bits(e));
  std::uint32_t d = decode(s, dist);
  if (kind(d) == kBadSymbol) throw Failed{InflateFailure::bad_distance_symbol};
  const std::size_t distance = kDistBase[value(d)] + bits(s, extra_bits(d));
  if (distance > produced(s)) throw Failed{InflateFailure::distance_too_far};
  room(s, length);
  for (unsigned i = 0; i < length; ++i, ++s.out) *s.out = *(s.out - distance);
  return false;
}

void codes(State& s, const HuffTable& lit, const DistTable& dist) {
  for (;;) {
    if (s.fast(s, lit, dist)) return;
    // Stopped by the mapped pages rather than by the input or the buffer: map more.
    if (s.out_ready < s.out_end && s.out_ready - s.out < static_cast<std::ptrdiff_t>(kFastOutput) &&
        s.in_end - s.in >= static_cast<std::ptrdiff_t>(kFastInput)) {
      map_ahead(s);
      continue;
    }
    if (careful_symbol(s, lit, dist)) return;
  }
}

void stored(State& s) {
  // Back to the byte boundary, and the whole bytes still in the buffer back to the input.
  drop(s, s.bitcnt & 7);
  s.in -= s.bitcnt / 8;
  s.bitbuf = 0;
  s.bitcnt = 0;
  if (s.in_end - s.in < 4) throw Failed{InflateFailure::stored_length_missing};
  const unsigned len = s.in[0] | s.in[1] << 8;
  const unsigned nlen = s.in[2] | s.in[3] << 8;
  if (len != (~nlen & 0xFFFFu)) throw Failed{InflateFailure::stored_length_check};
  s.in += 4;
  if (static_cast<std::size_t>(s.in_end - s.in) < len) throw Failed{InflateFailure::stored_data_missing};
  room(s, len);
  std::memcpy(s.out, s.in, len);
  s.out += len;
  s.in += len;
}

void fixed(State& s) {
  const FixedTables& t = fixed_tables();
  codes(s, t.lit, t.dist);
}

void dynamic(State& s) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const unsigned nlen = bits(s, 5) + 257;
  const unsigned ndist = bits(s, 5) + 1;
  const unsigned ncode = bits(s, 4) + 4;

  std::uint8_t lengths[kMaxLitSymbols + kMaxDistSymbols] = {};
  for (unsigned i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(bits(s, 3));
  if (build_huffman<std::uint32_t, codelen_symbol>(lengths, 19, s.codelen) == Built::over_subscribed)
    throw Failed{InflateFailure::over_subscribed};

  const unsigned total = nlen + ndist;
  unsigned index = 0;
  // While eight input bytes remain, a word-wide refill holds at least 56 bits, enough for four
  // code-length symbols with their extra bits (7 + 7 each): no check of the input per symbol,
  // and an unmatched pattern can only be a bad code. A tar's many small blocks spent a fifth
  // of their header time in the careful decode.
  const std::uint32_t* const ct = s.codelen.entries.get();
  while (index < total && s.in_end - s.in >= 8) {
    s.bitbuf |= load_le64(s.in) << s.bitcnt;
    s.in += (63 - s.bitcnt) >> 3;
    s.bitcnt |= 56;
    for (int k = 0; k < 4 && index < total; ++k) {
      const std::uint32_t e = ct[low_bits(s.bitbuf, kCodeLenRoot)];
      if (is_special(e)) throw Failed{InflateFailure::bad_code};
      drop(s, total_bits(e));
      const unsigned sym = value(e);
      if (sym < 16) {
        lengths[index++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      static constexpr std::uint8_t kRepeatBits[3] = {2, 3, 7}, kRepeatBase[3] = {3, 3, 11};
      if (sym == 16 && index == 0) throw Failed{InflateFailure::repeat_without_previous};
      const unsigned repeat = kRepeatBase[sym - 16] + static_cast<unsigned>(low_bits(s.bitbuf, kRepeatBits[sym - 16]));
      drop(s, kRepeatBits[sym - 16]);
      if (repeat > total - index) throw Failed{InflateFailure::lengths_overrun};
      std::fill_n(lengths + index, repeat, sym == 16 ? lengths[index - 1] : std::uint8_t{0});
      index += repeat;
    }
  }
  while (index < total) {
    const unsigned sym = value(decode(s, s.codelen));
    if (sym < 16) {
      lengths[index++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t len = 0;
    unsigned repeat;
    if (sym == 16) {
      if (index == 0) throw Failed{InflateFailure::repeat_without_previous};
      len = lengths[index - 1];
      repeat = 3 + bits(s, 2);
    } else if (sym == 17) {
      repeat = 3 + bits(s, 3);
    } else {
      repeat = 11 + bits(s, 7);
    }
    if (repeat > total - index) throw Failed{InflateFailure::lengths_overrun};
    std::fill_n(lengths + index, repeat, len);
    index += repeat;
  }

  if (build_huffman<std::uint32_t, litlen_symbol>(lengths, nlen, s.lit) == Built::over_subscribed ||
      build_huffman<std::uint64_t, dist_symbol>(lengths + nlen, ndist, s.dist) == Built::over_subscribed)
    throw Failed{InflateFailure::over_subscribed};
  codes(s, s.lit, s.dist);
}

// Any DEFLATE stream expands at most 1032 times (258 bytes from two 1-bit codes), so a
// larger hint is a lie that would only reserve memory.
std::size_t planned_capacity(std::size_t compressed, std::size_t limit, std::size_t hint) {
  const std::size_t ceiling = compressed > (SIZE_MAX - 4096) / 1032 ? SIZE_MAX : compressed * 1032 + 4096;
  const std::size_t guess = hint ? hint : std::max<std::size_t>(4096, compressed * 4);
  return std::min({guess, ceiling, limit});
}

}  // namespace

bool inflate_loop_available(InflateLoop loop) { return loop_available(loop); }

Result<std::string, InflateError> inflate(std::string_view compressed, std::size_t max_output,
                                          std::size_t size_hint) {
  static const InflateLoop best = loop_available(InflateLoop::bmi2) ? InflateLoop::bmi2 : InflateLoop::portable;
  return inflate_using(best, compressed, max_output, size_hint);
}

Result<std::string, InflateError> inflate_using(InflateLoop loop, std::string_view compressed,
                                                std::size_t max_output, std::size_t size_hint) {
  State s;
  s.fast = fast_loop(loop_available(loop) ? loop : InflateLoop::portable);
  s.in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  s.in_end = s.in + compressed.size();
  s.limit = max_output;
  s.planned = planned_capacity(compressed.size(), max_output, size_hint);
  s.buf.reserve(s.planned >= kMapAheadFrom ? s.planned : std::min(s.planned, kFirstStep));
  point_at_buffer(s, 0);
  try {
    unsigned last;
    do {
      last = bits(s, 1);
      switch (bits(s, 2)) {
        case 0: stored(s); break;
        case 1: fixed(s); break;
        case 2: dynamic(s); break;
        default: throw Failed{InflateFailure::bad_block_type};
      }
    } while (!last);
  } catch (const Failed& f) {
    return fail(InflateError{f.kind, std::string(message(f.kind))});
  }
  s.unguard();
  s.buf.resize(produced(s));
  // What a false hint reserved is given back, so the result holds at most twice what was
  // really inflated.
  if (s.buf.capacity() - s.buf.size() > s.buf.size()) return std::string(s.buf);
  return std::move(s.buf);
}

}  // namespace la
