#include "archive/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/under_asan.h"
#include "support/zlib_deflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace la {
namespace {

using test::zlib_deflate;

std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Sentences from a small vocabulary, Chinese and ASCII, so matches of every distance occur.
std::string text(std::size_t size) {
  static const char* const words[] = {"学习", "资料", "the", "quick", "知识点", "brown", "章节", "fox",
                                      "练习题", "jumps", "over", "答案", "lazy", "dog", "总结", "\n"};
  std::string s;
  std::uint32_t r = 7;
  while (s.size() < size) {
    s += words[next_random(r) % 16];
    s += ' ';
  }
  s.resize(size);
  return s;
}

std::string random_bytes(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t r = 99;
  for (char& c : s) c = static_cast<char>(next_random(r));
  return s;
}

// Every build of the decoding loop this processor runs: each must decode alike.
std::vector<std::pair<const char*, InflateLoop>> loops() {
  std::vector<std::pair<const char*, InflateLoop>> all;
  for (auto [name, loop] : {std::pair{"portable", InflateLoop::portable}, std::pair{"bmi2", InflateLoop::bmi2}})
    if (inflate_loop_available(loop)) all.push_back({name, loop});
  return all;
}

// Short periods exercise the overlapping copies, a period past 16 the wide ones.
std::string repeats() {
  std::string s(70000, 'z');
  for (std::size_t period = 2; period <= 19; ++period)
    for (std::size_t i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % period));
  return s + text(3000) + text(3000);
}

TEST(Inflate, StreamsMadeByZlibAtEveryLevelAndStrategy) {
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"empty", ""}, {"one byte", "x"}, {"text", text(300000)}, {"random", random_bytes(70000)}, {"repeats", repeats()}};
  const std::pair<const char*, int> strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                                    {"filtered", Z_FILTERED},
                                                    {"huffman-only", Z_HUFFMAN_ONLY},
                                                    {"rle", Z_RLE},
                                                    {"fixed", Z_FIXED}};
  for (const auto& [input_name, input] : inputs)
    for (const auto& [strategy_name, strategy] : strategies)
      for (int level = 0; level <= 9; ++level) {
        const std::string stream = zlib_deflate(input, level, strategy);
        for (const auto& [loop_name, loop] : loops()) {
          auto out = inflate_using(loop, stream);
          ASSERT_TRUE(out.ok()) << input_name << " " << strategy_name << " " << level << " " << loop_name << ": "
                                << out.error().message;
          EXPECT_TRUE(*out == input) << input_name << " " << strategy_name << " " << level << " " << loop_name;
        }
      }
}

TEST(Inflate, SizeHintOnlyChangesTheBuffer) {
  const std::string input = text(200000) + random_bytes(5000);
  const std::string stream = zlib_deflate(input, 6, Z_DEFAULT_STRATEGY);
  for (std::size_t hint : {std::size_t{0}, std::size_t{1}, input.size() - 1, input.size(), input.size() * 10,
                           std::size_t{1} << 40}) {
    auto out = inflate(stream, kInflateDefaultLimit, hint);
    ASSERT_TRUE(out.ok()) << hint;
    EXPECT_TRUE(*out == input) << hint;
  }
}

// Outputs of several megabytes, whose pages are mapped in step by step ahead of the fast
// loop, with and without a hint, at the limit and one byte over it. The random bytes in the
// middle become stored blocks, which move the output past the mapped pages without the
// fast loop.
TEST(Inflate, LargeOutputs) {
  const std::string big = text(3 << 20) + random_bytes(200000) + repeats() + text(2 << 20);
  const std::pair<const char*, std::string> streams[] = {
      {"level 1", zlib_deflate(big, 1, Z_DEFAULT_STRATEGY)},
      {"literals only", zlib_deflate(big, 1, Z_HUFFMAN_ONLY)},
  };
  for (const auto& [name, stream] : streams)
    for (const auto& [loop_name, loop] : loops())
      for (std::size_t hint : {std::size_t{0}, big.size()}) {
        const std::string what = std::string(name) + ", " + loop_name + ", hint " + std::to_string(hint);
        auto exact = inflate_using(loop, stream, big.size(), hint);
        ASSERT_TRUE(exact.ok()) << what << ": " << exact.error().message;
        EXPECT_TRUE(*exact == big) << what;
        auto over = inflate_using(loop, stream, big.size() - 1, hint);
        ASSERT_FALSE(over.ok()) << what;
        EXPECT_EQ(over.error().kind, InflateFailure::output_limit) << what;
      }
}

// The resident size of this process, now and at its peak, in KiB (Linux).
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
  std::fclose(f);
  return kib;
}

// A hint far above the output (a ZIP header may claim anything) maps in at most a step past
// what is written: the buffer's pages are prepared in steps as the output reaches them, not
// all at once.
TEST(Inflate, FalseHintCostsAtMostAStep) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's allocator and shadow pages are in the peak";
  const std::string input = text(8 << 20);
  const std::string stream = zlib_deflate(input, 6, Z_DEFAULT_STRATEGY);
  const std::size_t hint = std::size_t{256} << 20;
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs || std::fputs("5", refs) < 0 || std::fclose(refs) != 0) GTEST_SKIP() << "the peak cannot be reset here";
  const long before = status_kib("VmRSS");
  auto out = inflate(stream, kInflateDefaultLimit, hint);
  const long peak = status_kib("VmHWM");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(*out == input);
  // The mapped part of the large buffer, the copy it is given back through, and slack.
  const long bound = static_cast<long>(2 * input.size() + (std::size_t{8} << 20)) / 1024;
  EXPECT_LT(peak - before, bound) << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST(Inflate, OutputLimitIsExact) {
  const std::string input = text(100000);
  const std::pair<const char*, std::string> streams[] = {{"stored", zlib_deflate(input, 0, Z_DEFAULT_STRATEGY)},
                                                         {"compressed", zlib_deflate(input, 6, Z_DEFAULT_STRATEGY)}};
  for (const auto& [name, stream] : streams) {
    auto exact = inflate(stream, input.size());
    ASSERT_TRUE(exact.ok()) << name;
    EXPECT_EQ(exact->size(), input.size()) << name;
    for (std::size_t limit : {input.size() - 1, std::size_t{1000}, std::size_t{0}}) {
      auto over = inflate(stream, limit, input.size());
      ASSERT_FALSE(over.ok()) << name << " " << limit;
      EXPECT_EQ(over.error().message, kInflateLimitError) << name << " " << limit;
      EXPECT_EQ(over.error().kind, InflateFailure::output_limit) << name << " " << limit;  // what zip tells apart
    }
  }
  EXPECT_EQ(kInflateLimitError, "DEFLATE 解压数据超过上限");
}

// Hand-made streams. Fields are written least significant bit first, Huffman codes most
// significant bit first, as RFC 1951 sends them.
class Bits {
 public:
  Bits& put(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (count_ % 8 == 0) bytes_.push_back('\0');
      bytes_.back() = static_cast<char>(bytes_.back() | ((v >> i) & 1u) << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  Bits& code(std::uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((c >> i) & 1u, 1);
    return *this;
  }
  Bits& raw(std::string_view b) {
    count_ = bytes_.size() * 8;
    bytes_ += b;
    count_ += b.size() * 8;
    return *this;
  }
  std::string str() const { return bytes_; }
  std::size_t count() const { return count_; }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

struct Code {
  std::uint32_t bits;
  unsigned len;
};

// Canonical codes of a set of lengths (RFC 1951 3.2.2).
std::vector<Code> canonical(const std::vector<unsigned>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
  std::vector<Code> codes;
  for (unsigned l : lengths) codes.push_back({l ? next[l]++ : 0, l});
  return codes;
}

Code fixed_lit(unsigned sym) {
  if (sym < 144) return {0x30 + sym, 8};
  if (sym < 256) return {0x190 + sym - 144, 9};
  if (sym < 280) return {sym - 256, 7};
  return {0xC0 + sym - 280, 8};
}

// One item of a block body: a literal/length symbol or a distance symbol with its extra
// bits, or a raw bit pattern sent like a code.
struct Sym {
  enum { lit, dist, pattern } kind;
  unsigned sym;
  unsigned extra = 0, extra_bits = 0;
};
Sym L(unsigned sym, unsigned extra = 0, unsigned extra_bits = 0) { return {Sym::lit, sym, extra, extra_bits}; }
Sym D(unsigned sym, unsigned extra = 0, unsigned extra_bits = 0) { return {Sym::dist, sym, extra, extra_bits}; }
Sym P(unsigned bits, unsigned len) { return {Sym::pattern, bits, 0, len}; }

std::string fixed_block(const std::vector<Sym>& syms, bool final = true) {
  Bits b;
  b.put(final, 1).put(1, 2);
  for (const Sym& s : syms) {
    Code c = s.kind == Sym::dist ? Code{s.sym, 5} : fixed_lit(s.sym);
    b.code(c.bits, c.len).put(s.extra, s.extra_bits);
  }
  return b.str();
}

// The code-length code used by the dynamic blocks below: complete, 4 bits for 0-12 and 5
// bits for 13-18.
const std::vector<unsigned>& codelen_lengths() {
  static const std::vector<unsigned> l = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
  return l;
}

// The header counts and the code lengths as code-length symbols with their extra values.
struct Lengths {
  unsigned nlen = 257, ndist = 1;
  std::vector<std::pair<unsigned, unsigned>> sequence;
};

// Lengths for a literal/length code giving `lit` to the listed symbols, then the distance
// lengths, spelled as plain length symbols and 17/18 zero runs.
Lengths spell(const std::vector<std::pair<unsigned, unsigned>>& lit, const std::vector<unsigned>& dist,
              unsigned nlen = 257) {
  std::vector<unsigned> lengths(nlen, 0);
  for (auto [sym, len] : lit) lengths.at(sym) = len;
  lengths.insert(lengths.end(), dist.begin(), dist.end());
  Lengths out{nlen, static_cast<unsigned>(dist.size()), {}};
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t run = 0;
    while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      out.sequence.push_back({18, static_cast<unsigned>(run - 11)});
    } else if (run >= 3) {
      out.sequence.push_back({17, static_cast<unsigned>(run - 3)});
    } else {
      out.sequence.push_back({lengths[i], 0});
      run = 1;
    }
    i += run;
  }
  return out;
}

// A final dynamic block: header, code lengths, then the body coded with the lengths that
// the sequence spells out, then raw bytes.
Bits dynamic_bits(const Lengths& l, const std::vector<Sym>& body = {}, std::string_view tail = {},
                  const std::vector<unsigned>& codelen = codelen_lengths()) {
  static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  Bits b;
  b.put(1, 1).put(2, 2).put(l.nlen - 257, 5).put(l.ndist - 1, 5).put(15, 4);
  for (unsigned sym : order) b.put(codelen[sym], 3);
  const std::vector<Code> cl = canonical(codelen);
  std::vector<unsigned> lengths;
  for (auto [sym, extra] : l.sequence) {
    b.code(cl[sym].bits, cl[sym].len);
    if (sym == 16) b.put(extra, 2);
    if (sym == 17) b.put(extra, 3);
    if (sym == 18) b.put(extra, 7);
    if (sym < 16) lengths.push_back(sym);
    if (sym == 16) lengths.insert(lengths.end(), 3 + extra, lengths.empty() ? 0 : lengths.back());
    if (sym == 17) lengths.insert(lengths.end(), 3 + extra, 0);
    if (sym == 18) lengths.insert(lengths.end(), 11 + extra, 0);
  }
  lengths.resize(std::max<std::size_t>(lengths.size(), l.nlen + l.ndist));
  const std::vector<Code> lit = canonical({lengths.begin(), lengths.begin() + l.nlen});
  const std::vector<Code> dist = canonical({lengths.begin() + l.nlen, lengths.end()});
  for (const Sym& s : body) {
    if (s.kind == Sym::pattern) {
      b.code(s.sym, s.extra_bits);
      continue;
    }
    Code c = s.kind == Sym::dist ? dist.at(s.sym) : lit.at(s.sym);
    b.code(c.bits, c.len).put(s.extra, s.extra_bits);
  }
  if (!tail.empty()) b.raw(tail);
  return b;
}

std::string dynamic_block(const Lengths& l, const std::vector<Sym>& body = {}, std::string_view tail = {},
                          const std::vector<unsigned>& codelen = codelen_lengths()) {
  return dynamic_bits(l, body, tail, codelen).str();
}

std::string stored_block(std::string_view data, bool final = true) {
  std::string b(1, static_cast<char>(final));
  const unsigned n = static_cast<unsigned>(data.size());
  b += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
        static_cast<char>((~n >> 8) & 0xFF)};
  return b + std::string(data);
}

struct Case {
  const char* name;
  std::string stream;
  std::string expect;  // the output, or the error text when `fails`
  bool fails = false;
  std::size_t limit = kInflateDefaultLimit;
};

Case ok(const char* name, std::string stream, std::string expect) { return {name, std::move(stream), std::move(expect)}; }
Case error(const char* name, std::string stream, const char* message, std::size_t limit = kInflateDefaultLimit) {
  return {name, std::move(stream), message, true, limit};
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    for (const auto& [loop_name, loop] : loops()) {
      auto out = inflate_using(loop, c.stream, c.limit);
      if (c.fails) {
        ASSERT_FALSE(out.ok()) << c.name << " " << loop_name;
        EXPECT_EQ(out.error().message, c.expect) << c.name << " " << loop_name;
      } else {
        ASSERT_TRUE(out.ok()) << c.name << " " << loop_name << ": " << out.error().message;
        EXPECT_EQ(*out, c.expect) << c.name << " " << loop_name;
      }
    }
}

// Enough zero bytes after a stream for the decoder's fast loop to take it.
const std::string kPadding(32, '\0');

TEST(Inflate, StoredAndFixedBlocks) {
  const std::string end = fixed_block({L(256)});
  run({
      ok("empty stored block", stored_block(""), ""),
      ok("fixed block of only the end code", end, ""),
      ok("distance 1 length 258 after one literal", fixed_block({L('a'), L(285), D(0), L(256)}), std::string(259, 'a')),
      ok("overlapping copy, distance 3 length 10", fixed_block({L('a'), L('b'), L('c'), L(264), D(2), L(256)}),
         "abcabcabcabca"),
      ok("longest distance", stored_block(std::string(32768, 'q'), false) + fixed_block({L('x'), L(257), D(29, 8191, 13), L(256)}),
         std::string(32768, 'q') + "xqqq"),
      ok("bytes after the final block are ignored", stored_block("hi") + "trailing garbage", "hi"),
      ok("blocks follow each other", stored_block("ab", false) + fixed_block({L(257), D(1), L(256)}), "ababa"),
      error("empty input", "", "DEFLATE 数据提前结束"),
      error("stream ends before a final block", stored_block("x", false), "DEFLATE 数据提前结束"),
      error("fixed block without its end code", end.substr(0, 1), "DEFLATE 数据提前结束"),
      error("match cut off", fixed_block({L('a'), L(284)}), "DEFLATE 数据提前结束"),
      error("block type 3", Bits().put(1, 1).put(3, 2).str(), "DEFLATE 块类型非法"),
      error("stored length missing", std::string("\x01\x05\x00\xfa", 4), "DEFLATE 存储块长度缺失"),
      error("stored length and complement disagree", std::string("\x01\x05\x00\xfb\xff" "abcde", 10),
            "DEFLATE 存储块长度校验失败"),
      error("stored data missing", std::string("\x01\x05\x00\xfa\xff" "abcd", 9), "DEFLATE 存储块数据缺失"),
      error("distance 1 as the first symbol", fixed_block({L(257), D(0), L(256)}), "DEFLATE 距离越界"),
      error("distance one past the output", fixed_block({L('a'), L('b'), L(257), D(2), L(256)}), "DEFLATE 距离越界"),
      ok("distance to the first byte, padded for the fast loop",
         fixed_block({L('a'), L('b'), L(257), D(1), L(256)}) + kPadding, "ababa"),
      error("distance one past the output, padded for the fast loop",
            fixed_block({L('a'), L('b'), L(257), D(2), L(256)}) + kPadding, "DEFLATE 距离越界"),
      ok("distance 5 to the first byte, padded",
         fixed_block({L('a'), L('b'), L('c'), L('d'), L('e'), L(258), D(4, 0, 1), L(256)}) + kPadding, "abcdeabcd"),
      error("distance 6 past the output, padded",
            fixed_block({L('a'), L('b'), L('c'), L('d'), L('e'), L(258), D(4, 1, 1), L(256)}) + kPadding,
            "DEFLATE 距离越界"),
      error("length symbol 286", fixed_block({L('a'), L(286), D(0), L(256)}), "DEFLATE 长度符号越界"),
      error("length symbol 287", fixed_block({L(287)}), "DEFLATE 长度符号越界"),
      error("distance symbol 30", fixed_block({L('a'), L(257), D(30), L(256)}), "DEFLATE 距离符号越界"),
      error("distance symbol 31", fixed_block({L('a'), L(257), D(31), L(256)}), "DEFLATE 距离符号越界"),
      error("stored block over the limit", stored_block("0123456789"), "DEFLATE 解压数据超过上限", 9),
      {"stored block at the limit", stored_block("0123456789"), "0123456789", false, 10},
      error("copy over the limit", fixed_block({L('a'), L(285), D(0), L(256)}), "DEFLATE 解压数据超过上限", 258),
  });
}

// The distance symbol and extra bits that spell a distance (RFC 1951 3.2.5).
Sym distance_sym(unsigned distance) {
  static const unsigned base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  unsigned sym = 29;
  while (base[sym] > distance) --sym;
  const unsigned extra_bits = sym < 4 ? 0 : sym / 2 - 1;
  return D(sym, distance - base[sym], extra_bits);
}

// The length symbol and extra bits that spell a match length (RFC 1951 3.2.5).
Sym length_sym(unsigned length) {
  static const unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  unsigned i = 28;
  while (base[i] > length) --i;
  const unsigned extra_bits = i < 8 || i == 28 ? 0 : (i - 4) / 4;
  return L(257 + i, length - base[i], extra_bits);
}

// A match no longer than its distance is copied in pieces wider than the distance, which read
// bytes past the source's end, not yet written; an overlapping one (one byte longer) must not
// be. Lengths on both sides of the distance, for distances on both sides of every piece width,
// after distinct bytes, so that a byte carried from the wrong place shows. Each run's bytes
// differ from the last one's: a buffer the allocator hands out again still holds them, and an
// unwritten byte read from there would look right.
TEST(Inflate, MatchesAroundTheirDistance) {
  unsigned run = 0;
  for (const auto& [loop_name, loop] : loops())
    for (unsigned distance = 1; distance <= 72; ++distance)
      for (unsigned length : {3u, distance - 1, distance, distance + 1, distance + 2, 2 * distance + 1, 258u}) {
        if (length < 3 || length > 258) continue;
        std::string before;
        for (unsigned i = 0; i < 400; ++i) before += static_cast<char>(' ' + (i * 7 + run) % 95);
        ++run;
        // Literals after the match leave the fast loop its output margin, and write again
        // whatever the match wrote past its end.
        std::vector<Sym> body = {length_sym(length), distance_sym(distance)};
        for (char c : before) body.push_back(L(static_cast<unsigned char>(c)));
        body.push_back(L(256));
        const std::string stream = stored_block(before, false) + fixed_block(body) + kPadding;
        std::string expect = before;
        for (unsigned i = 0; i < length; ++i) expect += expect[expect.size() - distance];
        expect += before;
        auto out = inflate_using(loop, stream, kInflateDefaultLimit, expect.size());
        const std::string what =
            "distance " + std::to_string(distance) + ", length " + std::to_string(length) + ", " + loop_name;
        ASSERT_TRUE(out.ok()) << what << ": " << out.error().message;
        EXPECT_EQ(*out, expect) << what;
      }
}

// A match reaching exactly to the first byte made is fine, one byte further is not. The
// stored blocks before the match leave the output room the fast loop needs, and padding
// after the stream leaves it the input, so the fast loop is the one that checks the bound.
TEST(Inflate, DistanceBoundOnTheFastPath) {
  for (unsigned made : {1u, 5u, 12u, 100u, 3000u, 20000u, 32767u, 32768u}) {
    std::string before;
    for (std::size_t i = 0; i < made; ++i) before += static_cast<char>('a' + i % 23);
    // One block when the first room step holds it with the fast loop's margin, else two, so
    // that the second grows the room well past it.
    const unsigned first = made <= 3000 ? made : made * 3 / 5;
    const std::string prefix = stored_block(before.substr(0, first), false) +
                               (first < made ? stored_block(before.substr(first), false) : "");
    for (unsigned distance : {made, made + 1}) {
      if (distance > 32768) continue;
      const std::string stream = prefix + fixed_block({L(257), distance_sym(distance), L(256)}) + kPadding;
      for (std::size_t hint : {std::size_t{0}, std::size_t{made} + 3})
        for (const auto& [loop_name, loop] : loops()) {
          auto out = inflate_using(loop, stream, kInflateDefaultLimit, hint);
          const std::string what = std::to_string(made) + " bytes made, distance " + std::to_string(distance) +
                                   ", hint " + std::to_string(hint) + ", " + loop_name;
          if (distance == made) {
            ASSERT_TRUE(out.ok()) << what << ": " << out.error().message;
            std::string expect = before;
            for (int i = 0; i < 3; ++i) expect += expect[expect.size() - distance];
            EXPECT_EQ(*out, expect) << what;
          } else {
            ASSERT_FALSE(out.ok()) << what;
            EXPECT_EQ(out.error().message, "DEFLATE 距离越界") << what;
            EXPECT_EQ(out.error().kind, InflateFailure::distance_too_far) << what;
          }
        }
    }
  }
}

// Every length and distance code with its extra bits at both ends, through the fast loop: each
// table entry carries its own base and the place and count of its extra bits. The random bytes
// before give every distance bytes to reach that show a wrong one; the literals after leave the
// fast loop its output margin, and the padding its input.
TEST(Inflate, EveryLengthAndDistanceCodeWithItsExtraBits) {
  struct Code {
    unsigned sym, base, extra_bits;
  };
  std::vector<Code> lengths, distances;
  for (unsigned length = 3, i = 0; i < 29; ++i) {
    const unsigned bits = i < 8 || i == 28 ? 0 : (i - 4) / 4;
    if (i == 28) length = 258;
    lengths.push_back({257 + i, length, bits});
    length += 1u << bits;
  }
  for (unsigned distance = 1, sym = 0; sym < 30; ++sym) {
    const unsigned bits = sym < 4 ? 0 : sym / 2 - 1;
    distances.push_back({sym, distance, bits});
    distance += 1u << bits;
  }
  const auto ends = [](const Code& c) {
    return c.extra_bits ? std::vector<unsigned>{0, (1u << c.extra_bits) - 1} : std::vector<unsigned>{0};
  };
  const std::string before = random_bytes(32768);
  const std::string after = random_bytes(400);
  for (const Code& d : distances)
    for (unsigned d_extra : ends(d)) {
      std::vector<Sym> body;
      std::string expect = before;
      for (const Code& l : lengths)
        for (unsigned l_extra : ends(l)) {
          body.push_back(L(l.sym, l_extra, l.extra_bits));
          body.push_back(D(d.sym, d_extra, d.extra_bits));
          for (unsigned i = 0; i < l.base + l_extra; ++i) expect += expect[expect.size() - (d.base + d_extra)];
        }
      for (char c : after) body.push_back(L(static_cast<unsigned char>(c)));
      body.push_back(L(256));
      expect += after;
      const std::string stream = stored_block(before, false) + fixed_block(body) + kPadding;
      for (const auto& [loop_name, loop] : loops()) {
        auto out = inflate_using(loop, stream, kInflateDefaultLimit, expect.size());
        const std::string what = "distance " + std::to_string(d.base + d_extra) + ", " + loop_name;
        ASSERT_TRUE(out.ok()) << what << ": " << out.error().message;
        EXPECT_TRUE(*out == expect) << what << ": first wrong byte at "
                                    << std::mismatch(out->begin(), out->end(), expect.begin(), expect.end()).first -
                                           out->begin();
      }
    }
}

TEST(Inflate, DynamicBlocks) {
  // An incomplete code: 'a' = 0, end = 10, 'b' = 110000000000 (12 bits, past the first table
  // level), and no distance code at all.
  const Lengths incomplete = spell({{'a', 1}, {256, 2}, {'b', 12}}, {0});
  // `pattern` as the last bits of the input, after enough 'a's to end on a byte boundary.
  auto pattern_at_end = [&](std::uint32_t pattern, unsigned len) {
    Bits b = dynamic_bits(incomplete, {L('a')});
    while ((b.count() + len) % 8) b.code(0, 1);
    return b.code(pattern, len).str();
  };
  const Lengths one_distance = spell({{'a', 1}, {256, 2}, {257, 2}}, {1}, 258);
  const Lengths no_distances = spell({{'a', 1}, {256, 2}, {257, 2}}, {0}, 258);
  // 288 literal/length and 32 distance codes may be declared; only using 286-287 or 30-31 fails.
  const Lengths wide = spell({{'a', 1}, {256, 2}, {257, 3}, {287, 3}}, std::vector<unsigned>(32, 5), 288);

  // Runs that end just before the last of the 258 lengths (257 literal/length + 1 distance).
  const std::pair<unsigned, unsigned> zeros_138{18, 127}, zeros_117{18, 106}, zeros_110{18, 99};
  auto raw = [](std::vector<std::pair<unsigned, unsigned>> seq) { return Lengths{257, 1, std::move(seq)}; };

  std::vector<unsigned> lonely_codelen(19, 0);
  lonely_codelen[1] = 1;  // code-length symbol 1 is "0"; a 1 bit matches nothing
  std::vector<unsigned> crowded_codelen(19, 0);
  crowded_codelen[0] = crowded_codelen[1] = crowded_codelen[2] = 1;

  run({
      ok("incomplete codes are accepted", dynamic_block(incomplete, {L('a'), L('b'), L('a'), L(256)}), "aba"),
      ok("a single distance code of one bit", dynamic_block(one_distance, {L('a'), L(257), D(0), L(256)}), "aaaa"),
      ok("all 288 and 32 codes declared", dynamic_block(wide, {L('a'), L(257), D(0), L(256)}), "aaaa"),
      error("a pattern matching no code", dynamic_block(incomplete, {L('a'), P(0b111, 3)}, kPadding),
            "DEFLATE 霍夫曼编码非法"),
      error("a pattern matching no code, near the end",
            dynamic_block(incomplete, {L('a'), P(0b111, 3)}, std::string(2, '\0')), "DEFLATE 霍夫曼编码非法"),
      error("fewer than 15 bits matching no code", pattern_at_end(0b111, 3), "DEFLATE 数据提前结束"),
      error("a second-level pattern matching no code", dynamic_block(incomplete, {L('a'), P(0b110000000001, 12)}, kPadding),
            "DEFLATE 霍夫曼编码非法"),
      error("a second-level pattern matching no code, near the end",
            dynamic_block(incomplete, {L('a'), P(0b110000000001, 12)}, std::string(1, '\0')), "DEFLATE 霍夫曼编码非法"),
      error("fewer than 15 bits matching no second-level code", pattern_at_end(0b110000000001, 12),
            "DEFLATE 数据提前结束"),
      error("a distance with no distance code", dynamic_block(no_distances, {L('a'), L(257)}, kPadding),
            "DEFLATE 霍夫曼编码非法"),
      error("a distance with no distance code, near the end", dynamic_block(no_distances, {L('a'), L(257)}),
            "DEFLATE 数据提前结束"),
      error("no code-length code matches", dynamic_block(raw({}), {}, "\xff\xff", lonely_codelen),
            "DEFLATE 霍夫曼编码非法"),
      error("no code-length code matches, near the end", dynamic_block(raw({}), {}, "\xff", lonely_codelen),
            "DEFLATE 数据提前结束"),
      error("length symbol 287 of a dynamic code", dynamic_block(wide, {L('a'), L(287)}), "DEFLATE 长度符号越界"),
      error("distance symbol 31 of a dynamic code", dynamic_block(wide, {L('a'), L(257), D(31)}),
            "DEFLATE 距离符号越界"),
      error("repeat 16 first", dynamic_block(raw({{16, 0}})), "DEFLATE 重复码缺少前值"),
      error("repeat 16 past the lengths", dynamic_block(raw({zeros_138, zeros_117, {1, 0}, {16, 0}})),
            "DEFLATE 码长越界"),
      error("repeat 17 past the lengths", dynamic_block(raw({zeros_138, zeros_117, {1, 0}, {17, 0}})),
            "DEFLATE 码长越界"),
      error("repeat 18 past the lengths", dynamic_block(raw({zeros_138, zeros_110, {18, 0}})), "DEFLATE 码长越界"),
      // The same with input to spare, where the code lengths are read many to a refill.
      error("no code-length code matches, input to spare", dynamic_block(raw({}), {}, "\xff\xff" + kPadding, lonely_codelen),
            "DEFLATE 霍夫曼编码非法"),
      error("repeat 16 first, input to spare", dynamic_block(raw({{16, 0}}), {}, kPadding), "DEFLATE 重复码缺少前值"),
      error("repeat 16 past the lengths, input to spare",
            dynamic_block(raw({zeros_138, zeros_117, {1, 0}, {16, 0}}), {}, kPadding), "DEFLATE 码长越界"),
      error("repeat 17 past the lengths, input to spare",
            dynamic_block(raw({zeros_138, zeros_117, {1, 0}, {17, 0}}), {}, kPadding), "DEFLATE 码长越界"),
      error("repeat 18 past the lengths, input to spare", dynamic_block(raw({zeros_138, zeros_110, {18, 0}}), {}, kPadding),
            "DEFLATE 码长越界"),
      error("header cut short", dynamic_block(incomplete).substr(0, 10), "DEFLATE 数据提前结束"),
      error("over-subscribed code-length code", dynamic_block(raw({}), {}, {}, crowded_codelen),
            "DEFLATE 霍夫曼编码超额"),
      error("over-subscribed literal/length code", dynamic_block(spell({{'a', 1}, {'b', 1}, {256, 1}}, {1})),
            "DEFLATE 霍夫曼编码超额"),
      error("over-subscribed distance code", dynamic_block(spell({{'a', 1}, {256, 1}}, {1, 1, 1})),
            "DEFLATE 霍夫曼编码超额"),
  });
}

// A stream cut short must end in "data ended" however many of its bytes follow the cut in
// memory: the fast loop's word loads may look past the cut but never count those bits. The
// exact copy puts the cut at the end of its allocation, where a sanitizer sees any read past it.
TEST(Inflate, CutsNeverReadPastTheInput) {
  std::vector<Sym> body;
  for (unsigned i = 0; i < 40; ++i) {
    body.push_back(L('a' + i % 26));
    if (i % 3 == 2) body.insert(body.end(), {L(257 + i % 8), D(i % 4)});  // lengths 3-10, distances 1-4
  }
  body.push_back(L(256));
  const std::string full = fixed_block(body);
  const std::string followed = full + kPadding;
  ASSERT_GT(full.size(), 40u);
  for (const auto& [loop_name, loop] : loops()) {
    auto whole = inflate_using(loop, full);
    ASSERT_TRUE(whole.ok()) << loop_name << ": " << whole.error().message;
    // The last byte holds the end code's last bit, so every shorter cut lacks it.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
      const std::unique_ptr<char[]> exact(new char[cut]);
      std::copy_n(full.data(), cut, exact.get());
      const std::pair<const char*, std::string_view> forms[] = {{"followed by the rest", {followed.data(), cut}},
                                                                {"exact allocation", {exact.get(), cut}}};
      for (const auto& [form, in] : forms) {
        auto out = inflate_using(loop, in);
        ASSERT_FALSE(out.ok()) << loop_name << ", " << form << ", cut at " << cut;
        EXPECT_EQ(out.error().kind, InflateFailure::end_of_data) << loop_name << ", " << form << ", cut at " << cut;
      }
    }
  }
}

// Matches that end exactly at the output bound, or one byte past it, from every position
// around the point where the fast loop hands over to the careful one.
TEST(Inflate, MatchesAtTheOutputEnd) {
  const std::pair<unsigned, unsigned> lengths[] = {{257, 3}, {264, 10}, {284, 257}, {285, 258}};
  for (unsigned made = 1; made <= 600; ++made) {
    std::string before;
    for (unsigned i = 0; i < made; ++i) before += static_cast<char>('a' + i % 7);
    for (const auto& [sym, length] : lengths) {
      const Sym extra = sym == 284 ? L(284, 30, 5) : L(sym);
      const std::string stream = stored_block(before, false) + fixed_block({extra, D(0), L(256)}) + kPadding;
      const std::string expect = before + std::string(length, before.back());
      for (const auto& [loop_name, loop] : loops()) {
        const std::string what = std::to_string(made) + " bytes, then length " + std::to_string(length) + ", " + loop_name;
        auto exact = inflate_using(loop, stream, expect.size(), expect.size());
        ASSERT_TRUE(exact.ok()) << what << ": " << exact.error().message;
        EXPECT_EQ(*exact, expect) << what;
        auto over = inflate_using(loop, stream, expect.size() - 1, expect.size() - 1);
        ASSERT_FALSE(over.ok()) << what;
        EXPECT_EQ(over.error().kind, InflateFailure::output_limit) << what;
      }
    }
  }
}

// The fast loop copies in whole pieces, so a match may write past its own end; the output
// margin it keeps must cover that. A 257-byte match (the longest overshoot) followed by
// `rest` more bytes, with the buffer exactly the output's size: for some `rest` (past the
// 63 bytes that the widest copies' 320 leave beyond the match) the match is the fast loop's
// last and its pieces reach exactly the end of the buffer. A margin one
// byte short writes past it, which the sanitizer build reports (the bytes past the
// writable end are marked unaddressable there).
TEST(Inflate, FastCopiesStayInsideTheBuffer) {
  const std::string before = text(300);
  for (unsigned distance : {1u, 10u, 20u, 40u, 300u})
    for (unsigned rest = 0; rest <= 80; ++rest) {
      std::vector<Sym> body = {L(284, 30, 5), distance_sym(distance)};
      body.insert(body.end(), rest, L('x'));
      body.push_back(L(256));
      const std::string stream = stored_block(before, false) + fixed_block(body) + kPadding;
      std::string expect = before;
      for (int i = 0; i < 257; ++i) expect += expect[expect.size() - distance];
      expect += std::string(rest, 'x');
      for (const auto& [loop_name, loop] : loops()) {
        auto out = inflate_using(loop, stream, expect.size(), expect.size());
        const std::string what =
            "distance " + std::to_string(distance) + ", " + std::to_string(rest) + " bytes after, " + loop_name;
        ASSERT_TRUE(out.ok()) << what << ": " << out.error().message;
        EXPECT_EQ(*out, expect) << what;
      }
    }
}

}  // namespace
}  // namespace la
