// inflate against two oracles: a plain decoder that reads one bit at a time (which the
// table-driven one must match exactly, error texts included) and zlib's raw inflate
// (which must agree wherever zlib's stricter header checks are not involved).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "archive/inflate.h"

namespace {

constexpr std::size_t kLimit = 256 << 10;

struct RefError {
  const char* message;
};

// The reference: canonical codes decoded bit by bit as in zlib's puff.
class Reference {
 public:
  Reference(std::string_view in, std::size_t limit) : in_(in), limit_(limit) {}

  // Whether a header was seen that zlib rejects but this format accepts: an incomplete
  // code (other than zlib's allowed single 1-bit code), or more than 286/30 declared codes.
  bool zlib_stricter = false;

  std::string run() {
    int last;
    do {
      last = static_cast<int>(bits(1));
      switch (bits(2)) {
        case 0: stored(); break;
        case 1: fixed(); break;
        case 2: dynamic(); break;
        default: throw RefError{"DEFLATE 块类型非法"};
      }
    } while (!last);
    return out_;
  }

 private:
  struct Huffman {
    unsigned count[16];
    unsigned symbol[320];
  };

  unsigned bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (pos_ >= in_.size() * 8) throw RefError{"DEFLATE 数据提前结束"};
      v |= ((static_cast<unsigned char>(in_[pos_ >> 3]) >> (pos_ & 7)) & 1u) << i;
      ++pos_;
    }
    return v;
  }

  // Returns the unused code space: negative when over-subscribed, positive when incomplete.
  static int build(Huffman& h, const unsigned* lengths, unsigned n) {
    for (unsigned& c : h.count) c = 0;
    for (unsigned i = 0; i < n; ++i) ++h.count[lengths[i]];
    unsigned offs[16];
    offs[1] = 0;
    for (unsigned len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i]) h.symbol[offs[lengths[i]]++] = i;
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
      left = (left << 1) - static_cast<int>(h.count[len]);
      if (left < 0) return left;
    }
    return left;
  }

  static bool single_bit_code(const Huffman& h) {
    unsigned total = 0;
    for (unsigned len = 1; len < 16; ++len) total += h.count[len];
    return total == h.count[1] && h.count[1] == 1;
  }

  unsigned decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code |= static_cast<int>(bits(1));
      const int count = static_cast<int>(h.count[len]);
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw RefError{"DEFLATE 霍夫曼编码非法"};
  }

  void put(char c) {
    if (out_.size() >= limit_) throw RefError{"DEFLATE 解压数据超过上限"};
    out_.push_back(c);
  }

  void stored() {
    pos_ = (pos_ + 7) & ~std::size_t{7};
    const std::size_t at = pos_ / 8;
    if (in_.size() < at + 4) throw RefError{"DEFLATE 存储块长度缺失"};
    const unsigned len = static_cast<unsigned char>(in_[at]) | static_cast<unsigned char>(in_[at + 1]) << 8;
    const unsigned nlen = static_cast<unsigned char>(in_[at + 2]) | static_cast<unsigned char>(in_[at + 3]) << 8;
    if (len != (~nlen & 0xFFFF)) throw RefError{"DEFLATE 存储块长度校验失败"};
    if (in_.size() < at + 4 + len) throw RefError{"DEFLATE 存储块数据缺失"};
    if (len > limit_ - out_.size()) throw RefError{"DEFLATE 解压数据超过上限"};
    out_.append(in_.substr(at + 4, len));
    pos_ = (at + 4 + len) * 8;
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    static const unsigned lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const unsigned dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      unsigned sym = decode(lit);
      if (sym < 256) {
        put(static_cast<char>(sym));
        continue;
      }
      if (sym == 256) return;
      if (sym > 285) throw RefError{"DEFLATE 长度符号越界"};
      const unsigned len = lbase[sym - 257] + bits(lext[sym - 257]);
      sym = decode(dist);
      if (sym > 29) throw RefError{"DEFLATE 距离符号越界"};
      const std::size_t d = dbase[sym] + bits(dext[sym]);
      if (d > out_.size()) throw RefError{"DEFLATE 距离越界"};
      for (unsigned i = 0; i < len; ++i) put(out_[out_.size() - d]);
    }
  }

  void fixed() {
    unsigned lengths[320];
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    Huffman lit, dist;
    build(lit, lengths, 288);
    for (unsigned i = 0; i < 32; ++i) lengths[i] = 5;
    build(dist, lengths, 32);
    codes(lit, dist);
  }

  void dynamic() {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const unsigned nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 286 || ndist > 30) zlib_stricter = true;
    unsigned lengths[320] = {};
    for (unsigned i = 0; i < ncode; ++i) lengths[order[i]] = bits(3);
    Huffman lencode, lit, dist;
    const int cl = build(lencode, lengths, 19);
    if (cl < 0) throw RefError{"DEFLATE 霍夫曼编码超额"};
    if (cl > 0) zlib_stricter = true;
    for (unsigned index = 0; index < nlen + ndist;) {
      const unsigned sym = decode(lencode);
      if (sym < 16) {
        lengths[index++] = sym;
        continue;
      }
      unsigned len = 0, rep;
      if (sym == 16) {
        if (index == 0) throw RefError{"DEFLATE 重复码缺少前值"};
        len = lengths[index - 1];
        rep = 3 + bits(2);
      } else if (sym == 17) {
        rep = 3 + bits(3);
      } else {
        rep = 11 + bits(7);
      }
      if (index + rep > nlen + ndist) throw RefError{"DEFLATE 码长越界"};
      while (rep--) lengths[index++] = len;
    }
    const int l = build(lit, lengths, nlen);
    if (l < 0) throw RefError{"DEFLATE 霍夫曼编码超额"};
    const int d = build(dist, lengths + nlen, ndist);
    if (d < 0) throw RefError{"DEFLATE 霍夫曼编码超额"};
    if (l > 0 && !single_bit_code(lit)) zlib_stricter = true;
    const bool no_distances = d == (1 << 15);
    if (d > 0 && !single_bit_code(dist) && !no_distances) zlib_stricter = true;
    codes(lit, dist);
  }

  std::string_view in_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::string out_;
};

// Our messages that match a zlib failure where neither side saw a header zlib rejects.
std::set<std::string> matching(const std::string& z) {
  const std::string p = "DEFLATE ";
  if (z == "invalid block type") return {p + "块类型非法"};
  if (z == "invalid stored block lengths") return {p + "存储块长度校验失败"};
  if (z == "invalid bit length repeat") return {p + "重复码缺少前值", p + "码长越界"};
  if (z == "invalid code lengths set" || z == "invalid literal/lengths set" || z == "invalid distances set")
    return {p + "霍夫曼编码超额"};
  // zlib knows a pattern matches nothing as soon as no code can follow; a bit-by-bit reader
  // only after 15 bits, so near the end of the input it runs out first.
  if (z == "invalid literal/length code") return {p + "霍夫曼编码非法", p + "长度符号越界", p + "数据提前结束"};
  if (z == "invalid distance code") return {p + "霍夫曼编码非法", p + "距离符号越界", p + "数据提前结束"};
  if (z == "invalid distance too far back") return {p + "距离越界"};
  // A block without an end code cannot end: any failure.
  if (z == "invalid code -- missing end-of-block") return {};
  // zlib waits for a stored block's fields and data where we name what is missing, and it
  // wants a repeat code's extra bits before it looks for a previous length.
  if (z == "input ended") return {p + "数据提前结束", p + "存储块长度缺失", p + "存储块数据缺失", p + "重复码缺少前值"};
  // A stored block longer than what is left is missing data to us before it is too long.
  if (z == "output full") return {std::string(la::kInflateLimitError), p + "存储块数据缺失"};
  if (z == "output full or input ended")
    return {std::string(la::kInflateLimitError), p + "数据提前结束", p + "存储块长度缺失", p + "存储块数据缺失",
            p + "重复码缺少前值"};
  return {"(unexpected zlib message) " + z};
}

[[noreturn]] void mismatch(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  %s\n  %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Only the buffer's initial size depends on the hint: vary it to reach every growth path.
  const std::size_t hint = size % 3 == 0 ? 0 : size % 3 == 1 ? size * 2 : kLimit;
  auto ours = la::inflate(in, kLimit, hint);

  Reference ref(in, kLimit);
  std::string ref_out, ref_error;
  try {
    ref_out = ref.run();
  } catch (const RefError& e) {
    ref_error = e.message;
  }
  if (ours.ok() != ref_error.empty()) mismatch("verdict differs from the reference", ours.ok() ? "ok" : ours.error().message, ref_error);
  if (!ours.ok() && ours.error().message != ref_error) mismatch("error differs from the reference", ours.error().message, ref_error);
  if (ours.ok() && *ours != ref_out) mismatch("output differs from the reference", "", "");

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  std::unique_ptr<unsigned char[]> out(new unsigned char[kLimit]);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.get();
  z.avail_out = static_cast<uInt>(kLimit);
  const int rc = inflate(&z, Z_FINISH);
  const bool zlib_ok = rc == Z_STREAM_END;
  std::string zlib_message;
  if (!zlib_ok)
    zlib_message = z.msg                           ? z.msg
                   : z.avail_out == 0 && z.avail_in == 0 ? "output full or input ended"
                   : z.avail_out == 0                  ? "output full"
                                                       : "input ended";
  const std::string zlib_out(reinterpret_cast<char*>(out.get()), z.total_out);
  inflateEnd(&z);

  if (zlib_ok && (!ours.ok() || *ours != zlib_out)) mismatch("zlib succeeded", ours.ok() ? "other bytes" : ours.error().message, "");
  if (ref.zlib_stricter) return 0;
  if (ours.ok() && !zlib_ok) mismatch("zlib failed", zlib_message, "");
  if (!ours.ok()) {
    const std::set<std::string> allowed = matching(zlib_message);
    if (!allowed.empty() && !allowed.count(ours.error().message)) mismatch("other cause than zlib's", ours.error().message, zlib_message);
  }
  return 0;
}
