#include "base/hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

// x86-64 only: the hand-written rounds need its sixteen general registers.
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define LA_HASH_X86 1
#endif

namespace la {
namespace {

constexpr std::array<uint32_t, 64> kSha256K{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<uint32_t, 8> kSha256Init{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::array<uint32_t, 5> kSha1Init{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                            0xc3d2e1f0};

// Byte-by-byte so it is independent of host byte order and alignment; compilers turn it
// into a single load and byte swap.
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Adds a block's working words into the SHA-256 state.
inline void add_words(uint32_t* state, const std::array<uint32_t, 8>& words) {
  for (size_t i = 0; i < 8; ++i) state[i] += words[i];
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// ---- Portable compression -------------------------------------------------------------

// The rounds are written out eight (SHA-256) or five (SHA-1) at a time with the working
// variables passed in rotated order, so the shift of a..h costs renaming, not copies.
#define LA_SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                       \
  do {                                                                                      \
    uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +             \
                  ((e & f) ^ (~e & g)) + (k) + (w);                                         \
    uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +                 \
                  ((a & b) ^ (a & c) ^ (b & c));                                            \
    d += t1;                                                                                \
    h = t1 + t2;                                                                            \
  } while (0)

// Message schedule kept as a 16-word ring: word i replaces word i-16 in place.
#define LA_SHA256_W(i)                                                                      \
  (w[(i) & 15] += (std::rotr(w[((i) + 14) & 15], 17) ^ std::rotr(w[((i) + 14) & 15], 19) ^  \
                   (w[((i) + 14) & 15] >> 10)) +                                            \
                  w[((i) + 9) & 15] +                                                       \
                  (std::rotr(w[((i) + 1) & 15], 7) ^ std::rotr(w[((i) + 1) & 15], 18) ^     \
                   (w[((i) + 1) & 15] >> 3)))

#define LA_SHA256_EIGHT(i, W)                                                     \
  do {                                                                            \
    LA_SHA256_ROUND(a, b, c, d, e, f, g, h, kSha256K[(i) + 0], W((i) + 0));       \
    LA_SHA256_ROUND(h, a, b, c, d, e, f, g, kSha256K[(i) + 1], W((i) + 1));       \
    LA_SHA256_ROUND(g, h, a, b, c, d, e, f, kSha256K[(i) + 2], W((i) + 2));       \
    LA_SHA256_ROUND(f, g, h, a, b, c, d, e, kSha256K[(i) + 3], W((i) + 3));       \
    LA_SHA256_ROUND(e, f, g, h, a, b, c, d, kSha256K[(i) + 4], W((i) + 4));       \
    LA_SHA256_ROUND(d, e, f, g, h, a, b, c, kSha256K[(i) + 5], W((i) + 5));       \
    LA_SHA256_ROUND(c, d, e, f, g, h, a, b, kSha256K[(i) + 6], W((i) + 6));       \
    LA_SHA256_ROUND(b, c, d, e, f, g, h, a, kSha256K[(i) + 7], W((i) + 7));       \
  } while (0)

#define LA_SHA256_W_LOADED(i) w[(i)]

void sha256_blocks_portable(uint32_t* state, const uint8_t* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    LA_SHA256_EIGHT(0, LA_SHA256_W_LOADED);
    LA_SHA256_EIGHT(8, LA_SHA256_W_LOADED);
    for (int i = 16; i < 64; i += 8) LA_SHA256_EIGHT(i, LA_SHA256_W);
    add_words(state, {a, b, c, d, e, f, g, h});
  }
}

#define LA_SHA1_ROUND(a, b, c, d, e, fn, k, w) \
  do {                                         \
    e += std::rotl(a, 5) + (fn) + (k) + (w);   \
    b = std::rotl(b, 30);                      \
  } while (0)

#define LA_SHA1_W(i)                                                                   \
  (w[(i) & 15] = std::rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ \
                               w[(i) & 15],                                            \
                           1))

#define LA_SHA1_CH(b, c, d) (d ^ (b & (c ^ d)))
#define LA_SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define LA_SHA1_MAJ(b, c, d) ((b & c) | (d & (b | c)))

#define LA_SHA1_FIVE(i, FN, k, W)                                      \
  do {                                                                 \
    LA_SHA1_ROUND(a, b, c, d, e, FN(b, c, d), k, W((i) + 0));           \
    LA_SHA1_ROUND(e, a, b, c, d, FN(a, b, c), k, W((i) + 1));           \
    LA_SHA1_ROUND(d, e, a, b, c, FN(e, a, b), k, W((i) + 2));           \
    LA_SHA1_ROUND(c, d, e, a, b, FN(d, e, a), k, W((i) + 3));           \
    LA_SHA1_ROUND(b, c, d, e, a, FN(c, d, e), k, W((i) + 4));           \
  } while (0)

#define LA_SHA1_W_LOADED(i) w[(i)]

void sha1_blocks_portable(uint32_t* state, const uint8_t* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    LA_SHA1_FIVE(0, LA_SHA1_CH, 0x5a827999, LA_SHA1_W_LOADED);
    LA_SHA1_FIVE(5, LA_SHA1_CH, 0x5a827999, LA_SHA1_W_LOADED);
    LA_SHA1_FIVE(10, LA_SHA1_CH, 0x5a827999, LA_SHA1_W_LOADED);
    LA_SHA1_ROUND(a, b, c, d, e, LA_SHA1_CH(b, c, d), 0x5a827999, w[15]);
    LA_SHA1_ROUND(e, a, b, c, d, LA_SHA1_CH(a, b, c), 0x5a827999, LA_SHA1_W(16));
    LA_SHA1_ROUND(d, e, a, b, c, LA_SHA1_CH(e, a, b), 0x5a827999, LA_SHA1_W(17));
    LA_SHA1_ROUND(c, d, e, a, b, LA_SHA1_CH(d, e, a), 0x5a827999, LA_SHA1_W(18));
    LA_SHA1_ROUND(b, c, d, e, a, LA_SHA1_CH(c, d, e), 0x5a827999, LA_SHA1_W(19));
    for (int i = 20; i < 40; i += 5) LA_SHA1_FIVE(i, LA_SHA1_PARITY, 0x6ed9eba1, LA_SHA1_W);
    for (int i = 40; i < 60; i += 5) LA_SHA1_FIVE(i, LA_SHA1_MAJ, 0x8f1bbcdc, LA_SHA1_W);
    for (int i = 60; i < 80; i += 5) LA_SHA1_FIVE(i, LA_SHA1_PARITY, 0xca62c1d6, LA_SHA1_W);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// ---- x86 SHA extensions -----------------------------------------------------------------

#ifdef LA_HASH_X86

#define LA_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define LA_SHA_STEP __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// One group of four SHA-256 rounds, step I of 16. m[I % 4] holds the message words of this
// group; the schedule for later groups is advanced in the other three slots. Templated so
// every index is a constant even in unoptimised builds.
template <int I>
LA_SHA_STEP void sha256_ni_quad(__m128i& s0, __m128i& s1, __m128i* m, const uint8_t* p,
                                __m128i bswap) {
  if constexpr (I < 4)
    m[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * I)), bswap);
  __m128i msg = _mm_add_epi32(
      m[I % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K.data() + 4 * I)));
  s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
  if constexpr (I >= 3 && I <= 14) {
    __m128i t = _mm_alignr_epi8(m[I % 4], m[(I + 3) % 4], 4);
    m[(I + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(I + 1) % 4], t), m[I % 4]);
  }
  s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0e));
  if constexpr (I >= 1 && I <= 12) m[(I + 3) % 4] = _mm_sha256msg1_epu32(m[(I + 3) % 4], m[I % 4]);
}

template <int... I>
LA_SHA_STEP void sha256_ni_rounds(__m128i& s0, __m128i& s1, __m128i* m, const uint8_t* p,
                                  __m128i bswap, std::integer_sequence<int, I...>) {
  (sha256_ni_quad<I>(s0, s1, m, p, bswap), ...);
}

LA_SHA_TARGET void sha256_blocks_ni(uint32_t* state, const uint8_t* p, size_t count) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions want the state as ABEF and CDGH.
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);
  s1 = _mm_blend_epi16(s1, t, 0xf0);
  for (; count > 0; --count, p += 64) {
    const __m128i save0 = s0, save1 = s1;
    __m128i m[4];
    sha256_ni_rounds(s0, s1, m, p, bswap, std::make_integer_sequence<int, 16>{});
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  t = _mm_shuffle_epi32(s0, 0x1b);
  s1 = _mm_shuffle_epi32(s1, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(t, s1, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(s1, t, 8));
}

// One group of four SHA-1 rounds, step I of 20; e0/e1 alternate as the carried E value.
template <int I>
LA_SHA_STEP void sha1_ni_quad(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i* m,
                              const uint8_t* p, __m128i bswap) {
  if constexpr (I < 4)
    m[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * I)), bswap);
  __m128i& e = (I % 2 == 0) ? e0 : e1;
  __m128i& next = (I % 2 == 0) ? e1 : e0;
  if constexpr (I == 0)
    e = _mm_add_epi32(e, m[0]);
  else
    e = _mm_sha1nexte_epu32(e, m[I % 4]);
  next = abcd;
  if constexpr (I >= 3 && I <= 18) m[(I + 1) % 4] = _mm_sha1msg2_epu32(m[(I + 1) % 4], m[I % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
  if constexpr (I >= 1 && I <= 16) m[(I + 3) % 4] = _mm_sha1msg1_epu32(m[(I + 3) % 4], m[I % 4]);
  if constexpr (I >= 2 && I <= 17) m[(I + 2) % 4] = _mm_xor_si128(m[(I + 2) % 4], m[I % 4]);
}

template <int... I>
LA_SHA_STEP void sha1_ni_rounds(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i* m,
                                const uint8_t* p, __m128i bswap, std::integer_sequence<int, I...>) {
  (sha1_ni_quad<I>(abcd, e0, e1, m, p, bswap), ...);
}

LA_SHA_TARGET void sha1_blocks_ni(uint32_t* state, const uint8_t* p, size_t count) {
  const __m128i bswap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i save_abcd = abcd, save_e = e0;
    __m128i e1;
    __m128i m[4];
    sha1_ni_rounds(abcd, e0, e1, m, p, bswap, std::make_integer_sequence<int, 20>{});
    // Step 19 leaves the E input for the next block in e0.
    e0 = _mm_sha1nexte_epu32(e0, save_e);
    abcd = _mm_add_epi32(abcd, save_abcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// ---- AVX2, eight messages at once ------------------------------------------------------

#define LA_AVX2_TARGET __attribute__((target("avx2")))
#define LA_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline
#define LA_AVX2_ROTR(x, n) _mm256_or_si256(_mm256_srli_epi32((x), (n)), _mm256_slli_epi32((x), 32 - (n)))

// Message words 8 * half to 8 * half + 7 of eight blocks (p[k] + at for lane k), one vector
// per word: the blocks' halves are loaded as rows, byte-swapped and transposed.
LA_AVX2_STEP void load_half_x8(const uint8_t* const* p, size_t at, int half, __m256i* w) {
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  {
    __m256i r[8];
    for (int k = 0; k < 8; ++k)
      r[k] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[k] + at + 32 * half)), bswap);
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    __m256i* col = w + 8 * half;
    col[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    col[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    col[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    col[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    col[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    col[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    col[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    col[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  }
}

// The sixteen message words of eight blocks, one vector per word.
LA_AVX2_STEP void load_words_x8(const uint8_t* const* p, size_t at, __m256i* w) {
  load_half_x8(p, at, 0, w);
  load_half_x8(p, at, 1, w);
}

// Word t of the message schedule, from the ring of the last sixteen (t >= 16).
LA_AVX2_STEP __m256i schedule_x8(__m256i* w, int t) {
  const __m256i w2 = w[(t + 14) & 15], w15 = w[(t + 1) & 15];
  const __m256i sigma1 =
      _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(w2, 17), LA_AVX2_ROTR(w2, 19)), _mm256_srli_epi32(w2, 10));
  const __m256i sigma0 =
      _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(w15, 7), LA_AVX2_ROTR(w15, 18)), _mm256_srli_epi32(w15, 3));
  return w[t & 15] = _mm256_add_epi32(_mm256_add_epi32(w[t & 15], sigma1), _mm256_add_epi32(w[(t + 9) & 15], sigma0));
}

// The single-stream roads also use BMI2's rotate without flags (rorx) and BMI1's andn in
// their scalar rounds; every CPU with AVX2 we know of has both, and the road is chosen on
// all three.
#define LA_VEC_TARGET __attribute__((target("avx2,bmi,bmi2")))

#define LA_VEC_STEP __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

// One SHA-256 round on a word with its constant already added (w), written out by hand: the
// compiler's two-operand and/xor cost three or four register copies a round. v holds a..h,
// round t's a being v[-t mod 8], so the shift of the working variables is a renaming. The
// rounds are bound by the number of ALU operations (four ALUs; the copies cost none), so a
// round is written in the fewest, 22: h gathers T1 = h + w + Ch + Sigma1(e) with
// Ch = (e & f) + (~e & g) (halves that share no bits), d += T1 makes the new e, and h goes
// on to the new a with Maj = ((a ^ b) & (b ^ c)) ^ b and Sigma0(a); b ^ c is the previous
// round's a ^ b: this round writes ab, the next reads it as its bc. (Adding into d before
// Sigma1 shortens the chain to the new e by a step but costs two more operations a round:
// 24 took 4 % longer.)
template <int t>
LA_VEC_STEP void sha256_round_asm(uint32_t (&v)[8], uint32_t (&carry)[2], const uint32_t* wk) {
  constexpr auto at = [](int role) { return size_t((role - t % 8 + 8) % 8); };
  uint32_t t0, t1;
  __asm__(
      "add %[w], %[h]\n\t"
      "rorx $6, %[e], %[t0]\n\t"
      "rorx $11, %[e], %[t1]\n\t"
      "xor %[t1], %[t0]\n\t"
      "andn %[g], %[e], %[t1]\n\t"
      "add %[t1], %[h]\n\t"
      "rorx $25, %[e], %[t1]\n\t"
      "xor %[t1], %[t0]\n\t"
      "mov %[f], %[t1]\n\t"
      "and %[e], %[t1]\n\t"
      "add %[t1], %[h]\n\t"
      "add %[t0], %[h]\n\t"
      "mov %[a], %[ab]\n\t"
      "add %[h], %[d]\n\t"
      "xor %[b], %[ab]\n\t"
      "rorx $2, %[a], %[t0]\n\t"
      "rorx $13, %[a], %[t1]\n\t"
      "and %[ab], %[bc]\n\t"
      "xor %[t1], %[t0]\n\t"
      "xor %[b], %[bc]\n\t"
      "rorx $22, %[a], %[t1]\n\t"
      "add %[bc], %[h]\n\t"
      "xor %[t1], %[t0]\n\t"
      "add %[t0], %[h]"
      : [d] "+r"(v[at(3)]), [h] "+r"(v[at(7)]), [bc] "+r"(carry[(t + 1) % 2]), [ab] "=&r"(carry[t % 2]),
        [t0] "=&r"(t0), [t1] "=&r"(t1)
      : [a] "r"(v[at(0)]), [b] "r"(v[at(1)]), [e] "r"(v[at(4)]), [f] "r"(v[at(5)]), [g] "r"(v[at(6)]),
        [w] "m"(wk[8 * t])
      : "cc");
}

template <int... T>
LA_VEC_STEP void sha256_rounds_asm(uint32_t (&v)[8], uint32_t (&carry)[2], const uint32_t* wk,
                                   std::integer_sequence<int, T...>) {
  (sha256_round_asm<T>(v, carry, wk), ...);
}

// The words plus constants of eight consecutive blocks (from p), one row of wk per round, made
// in 32 parts: parts 0 and 1 load the blocks' sixteen words, half each, and each later part
// computes the next word or two of the schedule from `w`, which holds every word made so far.
// The parts of the next eight blocks run one before each sixteen rounds: the vector work then
// executes beside the scalar rounds, on the other units, instead of in a phase of its own where
// the scalar units wait (done at once, the schedule cost a tenth of the time). How finely it is
// spread matters as much: with one part of six words before each block's 64 rounds, the burst of
// some 150 vector instructions held up the rounds behind it, and the schedule still cost 11 % of
// the time; a part before every sixteen rounds costs 7 % (the rounds with no schedule at all
// as the reference). Parts before every eight rounds took longer again, with their loop.
using SchedulePartFn = void (*)(const uint8_t* p, int part, __m256i* w, uint32_t (*wk)[8]);
constexpr int kScheduleParts = 32;
constexpr int kLoadParts = 2;

// The first word that part `part` makes of a schedule of `total` words: the loaded ones, eight
// a part, then the rest spread evenly over the later parts.
constexpr int schedule_part_from(int part, int total) {
  return part < kLoadParts ? 8 * part
                           : 16 + (part - kLoadParts) * (total - 16) / (kScheduleParts - kLoadParts);
}
// Part `part` of the schedule: WORD(t) computes word t from w, KONST(t) is its constant in all
// eight lanes. Each part is built on its own, so that its words are known where it is compiled.
#define LA_SCHEDULE_PART(total, WORD, KONST)                                                          \
  do {                                                                                                \
    const int from = schedule_part_from(part, total);                                                 \
    const int to = part + 1 < kScheduleParts ? schedule_part_from(part + 1, total) : (total);         \
    if (part < kLoadParts) {                                                                          \
      const uint8_t* const rows[8] = {p, p + 64, p + 128, p + 192, p + 256, p + 320, p + 384, p + 448}; \
      load_half_x8(rows, 0, part, w);                                                                 \
    } else {                                                                                          \
      _Pragma("GCC unroll 16") for (int t = from; t < to; ++t) w[t] = WORD(t);                        \
    }                                                                                                 \
    _Pragma("GCC unroll 16") for (int t = from; t < to; ++t)                                          \
      _mm256_store_si256(reinterpret_cast<__m256i*>(wk[t]), _mm256_add_epi32(w[t], KONST(t))); \
  } while (0)

// The rounds' constants, each in eight lanes, added to the words from memory: made from an
// immediate each took an integer move, which the scalar rounds' units paid, and two more
// instructions (0.5 % of the time).
template <size_t N>
struct alignas(32) Lanes8 {
  uint32_t k[N][8];
};
template <size_t N>
constexpr Lanes8<N> in_eight_lanes(const std::array<uint32_t, N>& k) {
  Lanes8<N> out{};
  for (size_t t = 0; t < N; ++t)
    for (size_t j = 0; j < 8; ++j) out.k[t][j] = k[t];
  return out;
}
constexpr Lanes8<64> kSha256K8 = in_eight_lanes(kSha256K);
// The table's address through an empty asm, which the compiler cannot see through: knowing the
// values, it would make them from immediates again.
template <size_t N>
__attribute__((always_inline)) inline const Lanes8<N>* opaque(const Lanes8<N>& table) {
  const Lanes8<N>* p = &table;
  __asm__("" : "+r"(p));
  return p;
}
#define LA_SHA256_K(t) _mm256_load_si256(reinterpret_cast<const __m256i*>(opaque(kSha256K8)->k[size_t(t)]))

// Defines NAME(p, part, w, wk), running the part built by WORKER<part>.
#define LA_SCHEDULE_DISPATCH(TARGET, NAME, WORKER)                        \
  TARGET void NAME(const uint8_t* p, int part, __m256i* w, uint32_t (*wk)[8]) { \
    switch (part) {                                                       \
      case 0: return WORKER<0>(p, w, wk);\
      case 1: return WORKER<1>(p, w, wk);\
      case 2: return WORKER<2>(p, w, wk);\
      case 3: return WORKER<3>(p, w, wk);\
      case 4: return WORKER<4>(p, w, wk);\
      case 5: return WORKER<5>(p, w, wk);\
      case 6: return WORKER<6>(p, w, wk);\
      case 7: return WORKER<7>(p, w, wk);\
      case 8: return WORKER<8>(p, w, wk);\
      case 9: return WORKER<9>(p, w, wk);\
      case 10: return WORKER<10>(p, w, wk);\
      case 11: return WORKER<11>(p, w, wk);\
      case 12: return WORKER<12>(p, w, wk);\
      case 13: return WORKER<13>(p, w, wk);\
      case 14: return WORKER<14>(p, w, wk);\
      case 15: return WORKER<15>(p, w, wk);\
      case 16: return WORKER<16>(p, w, wk);\
      case 17: return WORKER<17>(p, w, wk);\
      case 18: return WORKER<18>(p, w, wk);\
      case 19: return WORKER<19>(p, w, wk);\
      case 20: return WORKER<20>(p, w, wk);\
      case 21: return WORKER<21>(p, w, wk);\
      case 22: return WORKER<22>(p, w, wk);\
      case 23: return WORKER<23>(p, w, wk);\
      case 24: return WORKER<24>(p, w, wk);\
      case 25: return WORKER<25>(p, w, wk);\
      case 26: return WORKER<26>(p, w, wk);\
      case 27: return WORKER<27>(p, w, wk);\
      case 28: return WORKER<28>(p, w, wk);\
      case 29: return WORKER<29>(p, w, wk);\
      case 30: return WORKER<30>(p, w, wk);\
      default: return WORKER<31>(p, w, wk);                               \
    }                                                                     \
  }

LA_VEC_STEP __m256i sha256_word_avx2(const __m256i* w, int t) {
  const __m256i w2 = w[t - 2], w15 = w[t - 15];
  const __m256i sigma1 =
      _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(w2, 17), LA_AVX2_ROTR(w2, 19)), _mm256_srli_epi32(w2, 10));
  const __m256i sigma0 =
      _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(w15, 7), LA_AVX2_ROTR(w15, 18)), _mm256_srli_epi32(w15, 3));
  return _mm256_add_epi32(_mm256_add_epi32(w[t - 16], sigma1), _mm256_add_epi32(w[t - 7], sigma0));
}
#define LA_SHA256_WORD_AVX2(t) sha256_word_avx2(w, t)

template <int part>
LA_VEC_STEP void sha256_part_avx2(const uint8_t* p, __m256i* w, uint32_t (*wk)[8]) {
  LA_SCHEDULE_PART(64, LA_SHA256_WORD_AVX2, LA_SHA256_K);
}
LA_SCHEDULE_DISPATCH(LA_VEC_STEP, sha256_schedule_avx2, sha256_part_avx2)

// Where the CPU has AVX-512 the same words take half the instructions: a rotation is one
// instruction, and three-way xors are one ternary-logic instruction (0x96: a ^ b ^ c).
#define LA_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl")))
#define LA_XOR3(a, b, c) _mm256_ternarylogic_epi32((a), (b), (c), 0x96)

#define LA_AVX512_STEP __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline

LA_AVX512_STEP __m256i sha256_word_avx512(const __m256i* w, int t) {
  const __m256i w2 = w[t - 2], w15 = w[t - 15];
  const __m256i sigma1 = LA_XOR3(_mm256_ror_epi32(w2, 17), _mm256_ror_epi32(w2, 19), _mm256_srli_epi32(w2, 10));
  const __m256i sigma0 = LA_XOR3(_mm256_ror_epi32(w15, 7), _mm256_ror_epi32(w15, 18), _mm256_srli_epi32(w15, 3));
  return _mm256_add_epi32(_mm256_add_epi32(w[t - 16], sigma1), _mm256_add_epi32(w[t - 7], sigma0));
}
#define LA_SHA256_WORD_AVX512(t) sha256_word_avx512(w, t)

template <int part>
LA_AVX512_STEP void sha256_part_avx512(const uint8_t* p, __m256i* w, uint32_t (*wk)[8]) {
  LA_SCHEDULE_PART(64, LA_SHA256_WORD_AVX512, LA_SHA256_K);
}
LA_SCHEDULE_DISPATCH(LA_AVX512_TARGET, sha256_schedule_avx512, sha256_part_avx512)

// One message: the schedule does not depend on the chaining value, so the schedules of eight
// consecutive blocks are computed together in vectors, a part before each block's rounds of the
// eight before them, and the rounds, which do depend on it, run one block after another on the
// words so prepared.
// Part k of a schedule reads the words that parts before it wrote, which the compiler cannot
// follow through the inlined parts (a GCC warning; clang does not know it).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <SchedulePartFn schedule>
LA_VEC_TARGET void sha256_blocks_vector(uint32_t* state, const uint8_t* p, size_t count) {
  alignas(32) uint32_t wk[2][64][8];
  __m256i w[64];
  uint32_t v[8] = {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  if (count >= 8)
    for (int part = 0; part < kScheduleParts; ++part) schedule(p, part, w, wk[0]);
  for (int now = 0; count >= 8; count -= 8, p += 8 * 64, now ^= 1) {
    const bool more = count >= 16;
    for (int k = 0; k < 8; ++k) {
      uint32_t carry[2] = {0, v[1] ^ v[2]};
      // Sixteen rounds at a time, each time from the start of a 64-byte line: where the code
      // begins decides how it falls into the decoded-instruction cache's 32-byte windows, and
      // so placed it measured faster than all 64 rounds unrolled, aligned or not.
#pragma GCC unroll 1
      for (int i = 0; i < 64; i += 16) {
        if (more) schedule(p + 8 * 64, 4 * k + i / 16, w, wk[now ^ 1]);
        __asm__ volatile(".p2align 6");
        sha256_rounds_asm(v, carry, &wk[now][i][k], std::make_integer_sequence<int, 16>{});
      }
      // The working words go on to the next block in registers, not through the state's
      // memory, where each block would first wait for the last one's stores.
      for (int i = 0; i < 8; ++i) v[i] = state[i] += v[i];
    }
  }
  if (count > 0) sha256_blocks_portable(state, p, count);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define LA_AVX2_ROTL1(x) _mm256_or_si256(_mm256_slli_epi32((x), 1), _mm256_srli_epi32((x), 31))

// One SHA-1 round on a word with its constant already added, written out by hand without the
// compiler's register copies: each round computes the next round's F as soon as its own a is
// known (F's inputs are a and the b and c made by rotations), into a's register once a's two
// rotations are taken, and the rotation of a for later rounds goes into the register of the
// F just added. x holds six words: round t's a, F, rol30 of the two a before it (the next
// round's c and d), d and e; role r is x[(r - t) mod 6], so the roles rotate by renaming.
// A round is then 7 to 9 operations and a copy at most.
enum class Sha1Next { ch, parity, maj, none };

constexpr Sha1Next sha1_next(int t) {
  return t == 79 ? Sha1Next::none
         : t < 19 ? Sha1Next::ch
         : t < 39 || t >= 59 ? Sha1Next::parity
                             : Sha1Next::maj;
}

template <int t>
LA_VEC_STEP void sha1_round_asm(uint32_t (&x)[6], const uint32_t* wk) {
  constexpr auto at = [](int role) { return size_t(((role - t) % 6 + 6) % 6); };
  uint32_t &a = x[at(0)], &f = x[at(1)], &b30 = x[at(2)], &c30 = x[at(3)], &e = x[at(5)];
  // The two scratch words in registers of their own, the same in every round: left to the
  // compiler, a5 now and then took the register of the F it was to add, which then had to be
  // copied away first (8 copies a block).
  register uint32_t tmp __asm__("r14"), a5 __asm__("r15");
  constexpr Sha1Next next = sha1_next(t);
  if constexpr (next == Sha1Next::none) {
    __asm__(
        "add %[w], %[e]\n\t"
        "add %[f], %[e]\n\t"
        "rorx $27, %[a], %[a5]\n\t"
        "add %[a5], %[e]"
        : [e] "+r"(e), [a5] "=&r"(a5)
        : [a] "r"(a), [f] "r"(f), [w] "m"(wk[8 * t])
        : "cc");
  } else if constexpr (next == Sha1Next::ch) {
    // Ch(a, b30, c30) = (a & b30) ^ (~a & c30).
    __asm__(
        "add %[w], %[e]\n\t"
        "andn %[c30], %[a], %[tmp]\n\t"
        "add %[f], %[e]\n\t"
        "rorx $27, %[a], %[a5]\n\t"
        "rorx $2, %[a], %[f]\n\t"
        "and %[b30], %[a]\n\t"
        "add %[a5], %[e]\n\t"
        "xor %[tmp], %[a]"
        : [e] "+r"(e), [a] "+r"(a), [f] "+r"(f), [tmp] "=&r"(tmp), [a5] "=&r"(a5)
        : [b30] "r"(b30), [c30] "r"(c30), [w] "m"(wk[8 * t])
        : "cc");
  } else if constexpr (next == Sha1Next::parity) {
    __asm__(
        "add %[w], %[e]\n\t"
        "add %[f], %[e]\n\t"
        "rorx $27, %[a], %[a5]\n\t"
        "rorx $2, %[a], %[f]\n\t"
        "xor %[b30], %[a]\n\t"
        "add %[a5], %[e]\n\t"
        "xor %[c30], %[a]"
        : [e] "+r"(e), [a] "+r"(a), [f] "+r"(f), [a5] "=&r"(a5)
        : [b30] "r"(b30), [c30] "r"(c30), [w] "m"(wk[8 * t])
        : "cc");
  } else {
    // Maj(a, b30, c30) = ((a ^ b30) & (b30 ^ c30)) ^ b30.
    __asm__(
        "add %[w], %[e]\n\t"
        "mov %[b30], %[tmp]\n\t"
        "add %[f], %[e]\n\t"
        "xor %[c30], %[tmp]\n\t"
        "rorx $27, %[a], %[a5]\n\t"
        "rorx $2, %[a], %[f]\n\t"
        "xor %[b30], %[a]\n\t"
        "add %[a5], %[e]\n\t"
        "and %[tmp], %[a]\n\t"
        "xor %[b30], %[a]"
        : [e] "+r"(e), [a] "+r"(a), [f] "+r"(f), [tmp] "=&r"(tmp), [a5] "=&r"(a5)
        : [b30] "r"(b30), [c30] "r"(c30), [w] "m"(wk[8 * t])
        : "cc");
  }
}

constexpr std::array<uint32_t, 80> kSha1Kt = [] {
  constexpr std::array<uint32_t, 4> k{0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
  std::array<uint32_t, 80> kt{};
  for (size_t t = 0; t < 80; ++t) kt[t] = k[t / 20];
  return kt;
}();
constexpr Lanes8<80> kSha1K8 = in_eight_lanes(kSha1Kt);

// Half `half` of the sixteen loaded words of eight blocks (from p) into w, and with their
// constants into wk, one row per round.
LA_VEC_STEP void sha1_half_loaded(const uint8_t* p, int half, __m256i* w, uint32_t (*wk)[8]) {
  const uint8_t* const rows[8] = {p, p + 64, p + 128, p + 192, p + 256, p + 320, p + 384, p + 448};
  load_half_x8(rows, 0, half, w);
  const Lanes8<80>* k8 = opaque(kSha1K8);
  for (int t = 8 * half; t < 8 * half + 8; ++t)
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk[t]),
                       _mm256_add_epi32(w[t], _mm256_load_si256(reinterpret_cast<const __m256i*>(k8->k[t]))));
}

// Word `at` of the schedule (returned, and stored), from w, wk and the constants k, all three
// pointing at that word, and w3, word at - 3, which the caller may hold in a register. The
// xors run in a chain so that the other three words are read as operands from memory: 9
// instructions a word. (The empty asm keeps the compiler from pairing them again, which costs
// a load more.)
LA_VEC_STEP __m256i sha1_word_at(__m256i* w, uint32_t (*wk)[8], const uint32_t (*k)[8], int at, __m256i w3) {
  __m256i x = _mm256_xor_si256(w3, w[at - 8]);
  __asm__("" : "+x"(x));
  x = _mm256_xor_si256(x, w[at - 14]);
  __asm__("" : "+x"(x));
  x = _mm256_xor_si256(x, w[at - 16]);
  const __m256i word = w[at] = LA_AVX2_ROTL1(x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk[at]),
                     _mm256_add_epi32(word, _mm256_load_si256(reinterpret_cast<const __m256i*>(k[at]))));
  return word;
}

// Among a block's rounds: eight words of the schedule of the next eight blocks, w, wk and k
// pointing at the first, one after every tenth round; so spread, the vector work runs beside
// the scalar rounds (made in a phase of its own, it cost a tenth of the time). For the last
// eight blocks there is no next schedule, and the rounds are built without it, not tested for
// it word by word (a compare and two jumps a word, 3 % of the instructions).
// In the last of the eight blocks, also the loaded words of the eight blocks after the next
// (from p2, into w2 and wk2), a half after round 24 and after round 54: the rows they replace
// were read by round 15. Loaded at once before the first of the eight blocks, their 130 vector
// instructions held up the rounds behind them and cost 2.7 % of the time; so spread, nothing
// that could be measured.
// A block's words go on in registers to the word three after them, which reads them first:
// read back from memory, they cost a load each (5 a block).
struct Sha1Words {
  __m256i* w;
  uint32_t (*wk)[8];
  const uint32_t (*k)[8];
  const uint8_t* p2;
  __m256i* w2;
  uint32_t (*wk2)[8];
  __m256i made[8];
};

template <bool more, bool load, int t>
LA_VEC_STEP void sha1_word_after(Sha1Words& s) {
  constexpr int j = t / 10;
  if constexpr (more && t % 10 == 9 && j >= 3)
    s.made[j] = sha1_word_at(s.w, s.wk, s.k, j, s.made[j - 3]);
  else if constexpr (more && t % 10 == 9)
    s.made[j] = sha1_word_at(s.w, s.wk, s.k, j, s.w[j - 3]);
  if constexpr (load && (t == 24 || t == 54)) sha1_half_loaded(s.p2, t / 30, s.w2, s.wk2);
}

template <bool more, bool load, int... T>
LA_VEC_STEP void sha1_rounds_asm(uint32_t (&x)[6], const uint32_t* wk, Sha1Words& words,
                                 std::integer_sequence<int, T...>) {
  ((sha1_round_asm<T>(x, wk), sha1_word_after<more, load, T>(words)), ...);
}

// Block k of eight on their words `now`, making its part of the next eight's schedule (into
// w and `next`) when `more`, and when `load`, loading the words of the eight after those.
template <bool more, bool load>
LA_VEC_STEP void sha1_block(uint32_t (&s)[5], const uint8_t* p, int k, __m256i* w, uint32_t (*now)[8],
                            uint32_t (*next)[8]) {
  // Round 0's roles (see sha1_round_asm): a, F = Ch(b, c, d), rol30(b), c, d, e.
  uint32_t x[6] = {s[0], (s[1] & s[2]) ^ (~s[1] & s[3]), std::rotl(s[1], 30), s[2], s[3], s[4]};
  // A block's rounds start on a 64-byte line, as SHA-256's do (5 % faster than where they fell),
  // reached by a jump over the padding: its nops, up to five, ran before every block.
  __asm__ volatile("jmp 1f\n\t.p2align 6\n1:");
  const int from = 16 + 8 * k;
  Sha1Words words{w + from, next + from, opaque(kSha1K8)->k + from, load ? p + 16 * 64 : p, w, now, {}};
  sha1_rounds_asm<more, load>(x, &now[0][k], words, std::make_integer_sequence<int, 80>{});
  // After round 79: a is in its e's place, b in its a's, c, d and e in its three rotated.
  constexpr auto at = [](int role) { return size_t(((role - 79) % 6 + 6) % 6); };
  s[0] += x[at(5)], s[1] += x[at(0)], s[2] += x[at(2)], s[3] += x[at(3)], s[4] += x[at(4)];
}

// SHA-1 the same way as sha256_blocks_vector: eight blocks' schedules with their constants in
// vectors, and the rounds block after block; the first eight blocks' schedule is made whole,
// every later one word by word among the rounds of the eight before. (AVX-512 would make the
// words in half the instructions, but spread so they cost next to nothing: the rounds with no
// schedule at all took as long.)
LA_VEC_TARGET void sha1_blocks_vector(uint32_t* state, const uint8_t* p, size_t count) {
  alignas(32) uint32_t wk[2][80][8];
  __m256i w[80];
  uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
  if (count >= 8) {
    for (int half = 0; half < 2; ++half) sha1_half_loaded(p, half, w, wk[0]);
    const Lanes8<80>* k8 = opaque(kSha1K8);
    for (int i = 16; i < 80; ++i) sha1_word_at(w, wk[0], k8->k, i, w[i - 3]);
  }
  if (count >= 16)
    for (int half = 0; half < 2; ++half) sha1_half_loaded(p + 8 * 64, half, w, wk[1]);
  int now = 0;
  for (; count >= 16; count -= 8, p += 8 * 64, now ^= 1) {
    // Seven blocks, then the last apart (a bound of 7 or 8 chosen at run time held a register
    // the rounds needed, and cost 11 instructions a block).
    for (int k = 0; k < 7; ++k) sha1_block<true, false>(s, p, k, w, wk[now], wk[now ^ 1]);
    if (count >= 24)
      sha1_block<true, true>(s, p, 7, w, wk[now], wk[now ^ 1]);
    else
      sha1_block<true, false>(s, p, 7, w, wk[now], wk[now ^ 1]);
  }
  if (count >= 8) {
    for (int k = 0; k < 8; ++k) sha1_block<false, false>(s, p, k, w, wk[now], wk[now ^ 1]);
    count -= 8, p += 8 * 64;
  }
  for (int i = 0; i < 5; ++i) state[i] = s[i];
  if (count > 0) sha1_blocks_portable(state, p, count);
}

// Lane k of every vector belongs to message k: state[k] is its chaining value and p[k] its
// next `count` blocks. The message words of the eight blocks are loaded as rows and
// transposed into one vector per word.
LA_AVX2_TARGET void sha256_blocks_x8(std::array<uint32_t, 8>* state, const uint8_t* const* p, size_t count) {
  __m256i s[8];
  for (int i = 0; i < 8; ++i)
    s[i] = _mm256_setr_epi32(int(state[0][i]), int(state[1][i]), int(state[2][i]), int(state[3][i]),
                             int(state[4][i]), int(state[5][i]), int(state[6][i]), int(state[7][i]));
  for (size_t block = 0; block < count; ++block) {
    __m256i w[16];
    load_words_x8(p, 64 * block, w);
    __m256i a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int t = 0; t < 64; ++t) {
      if (t >= 16) schedule_x8(w, t);
      const __m256i big1 = _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(e, 6), LA_AVX2_ROTR(e, 11)),
                                            LA_AVX2_ROTR(e, 25));
      const __m256i ch = _mm256_xor_si256(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g));
      const __m256i t1 = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_add_epi32(h, big1), _mm256_add_epi32(ch, w[t & 15])),
          _mm256_set1_epi32(int(kSha256K[t])));
      const __m256i big0 = _mm256_xor_si256(_mm256_xor_si256(LA_AVX2_ROTR(a, 2), LA_AVX2_ROTR(a, 13)),
                                            LA_AVX2_ROTR(a, 22));
      const __m256i maj = _mm256_or_si256(_mm256_and_si256(a, _mm256_or_si256(b, c)), _mm256_and_si256(b, c));
      h = g;
      g = f;
      f = e;
      e = _mm256_add_epi32(d, t1);
      d = c;
      c = b;
      b = a;
      a = _mm256_add_epi32(t1, _mm256_add_epi32(big0, maj));
    }
    s[0] = _mm256_add_epi32(s[0], a);
    s[1] = _mm256_add_epi32(s[1], b);
    s[2] = _mm256_add_epi32(s[2], c);
    s[3] = _mm256_add_epi32(s[3], d);
    s[4] = _mm256_add_epi32(s[4], e);
    s[5] = _mm256_add_epi32(s[5], f);
    s[6] = _mm256_add_epi32(s[6], g);
    s[7] = _mm256_add_epi32(s[7], h);
  }
  for (int i = 0; i < 8; ++i) {
    alignas(32) uint32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), s[i]);
    for (int k = 0; k < 8; ++k) state[k][i] = v[k];
  }
}

bool cpu_has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // The system must save the vector registers too (OSXSAVE, and XCR0's SSE and AVX state).
  if (!(c & (1u << 27)) || !(c & (1u << 28))) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 5);
}

// BMI1 (andn) and BMI2 (rorx), which the single-stream vector roads use beside AVX2.
bool cpu_has_bmi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 3)) && (b & (1u << 8));
}

// AVX-512 F and VL, with the system saving the mask and upper vector registers (XCR0 bits
// 5 to 7) besides the AVX state.
bool cpu_has_avx512vl() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xe6u) != 0xe6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 16)) && (b & (1u << 31));
}

bool cpu_has_sha_extensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}

#else

bool cpu_has_sha_extensions() { return false; }
bool cpu_has_avx2() { return false; }
bool cpu_has_bmi() { return false; }
bool cpu_has_avx512vl() { return false; }

#endif

bool sha_extensions_cached() {
  static const bool available = cpu_has_sha_extensions();
  return available;
}

bool avx2_cached() {
  static const bool available = cpu_has_avx2();
  return available;
}

bool vector_road_cached() {
  static const bool available = cpu_has_avx2() && cpu_has_bmi();
  return available;
}

bool avx512_cached() {
  static const bool available = cpu_has_avx512vl();
  return available;
}

Sha256::BlockFn sha256_block_fn(HashEngine engine) {
#ifdef LA_HASH_X86
  if (engine == HashEngine::best && sha_extensions_cached()) return sha256_blocks_ni;
  if (engine != HashEngine::portable && vector_road_cached())
    return engine == HashEngine::best && avx512_cached() ? sha256_blocks_vector<sha256_schedule_avx512>
                                                         : sha256_blocks_vector<sha256_schedule_avx2>;
#else
  (void)engine;
#endif
  return sha256_blocks_portable;
}

Sha1::BlockFn sha1_block_fn(HashEngine engine) {
#ifdef LA_HASH_X86
  if (engine == HashEngine::best && sha_extensions_cached()) return sha1_blocks_ni;
  if (engine != HashEngine::portable && vector_road_cached())
    return sha1_blocks_vector;
#else
  (void)engine;
#endif
  return sha1_blocks_portable;
}

// The buffering both hashes share: top up a partial buffer first, then hand every whole
// block of a long input straight to the compression function without copying. The buffer
// holds one or more blocks: several let many small pieces (a JSON writer's) reach the
// compression function together, which the AVX2 SHA-256 code needs to take its fast road.
template <size_t N, class BlockFn, class State>
void absorb(BlockFn block, State& state, std::array<uint8_t, N>& buffer, size_t& buffered,
            uint64_t& length, const uint8_t* p, size_t n) {
  length += n;
  if (buffered > 0) {
    const size_t take = std::min(n, N - buffered);
    std::memcpy(buffer.data() + buffered, p, take);
    buffered += take;
    p += take;
    n -= take;
    if (buffered < N) return;
    block(state.data(), buffer.data(), N / 64);
    buffered = 0;
  }
  if (n >= N) {
    block(state.data(), p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(buffer.data(), p, n);
  buffered = n;
}

// The whole blocks still buffered; then 0x80, zeros up to 56 mod 64, and the message length
// in bits, big-endian.
template <size_t N, class BlockFn, class State>
void pad_message(BlockFn block, State& state, std::array<uint8_t, N>& buffer, size_t buffered,
                 uint64_t length) {
  if (buffered >= 64) {
    block(state.data(), buffer.data(), buffered / 64);
    std::memmove(buffer.data(), buffer.data() + buffered / 64 * 64, buffered % 64);
    buffered %= 64;
  }
  buffer[buffered++] = 0x80;
  if (buffered > 56) {
    std::memset(buffer.data() + buffered, 0, 64 - buffered);
    block(state.data(), buffer.data(), 1);
    buffered = 0;
  }
  std::memset(buffer.data() + buffered, 0, 56 - buffered);
  const uint64_t bits = length * 8;
  store_be32(buffer.data() + 56, uint32_t(bits >> 32));
  store_be32(buffer.data() + 60, uint32_t(bits));
  block(state.data(), buffer.data(), 1);
}

}  // namespace

bool sha_extensions_available() { return sha_extensions_cached(); }

std::string_view hash_road(HashEngine engine) {
  const Sha256::BlockFn f = sha256_block_fn(engine);
  if (f == sha256_blocks_portable) return "portable";
#ifdef LA_HASH_X86
  if (f == sha256_blocks_ni) return "SHA extensions";
  if (f == sha256_blocks_vector<sha256_schedule_avx512>) return "AVX2 vectors, AVX-512 schedule";
#endif
  return "AVX2 vectors";
}

// ---- SHA-256 ----------------------------------------------------------------------------

Sha256::Sha256(HashEngine engine) : block_(sha256_block_fn(engine)) { init(); }

void Sha256::init() {
  state_ = kSha256Init;
  buffered_ = 0;
  length_ = 0;
}

void Sha256::update(std::string_view bytes) {
  absorb(block_, state_, buffer_, buffered_, length_,
         reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Sha256::update(std::span<const uint8_t> bytes) {
  absorb(block_, state_, buffer_, buffered_, length_, bytes.data(), bytes.size());
}

void Sha256::pad() { pad_message(block_, state_, buffer_, buffered_, length_); }

std::array<uint8_t, 32> Sha256::final() {
  pad();
  std::array<uint8_t, 32> digest;
  for (size_t i = 0; i < state_.size(); ++i) store_be32(digest.data() + 4 * i, state_[i]);
  init();
  return digest;
}

// ---- SHA-256, lanes side by side ---------------------------------------------------------

namespace {

// A lane compresses once it holds this much: enough for the others to have caught up when
// they are fed in turn, little enough to stay in the cache.
constexpr size_t kLaneHold = 128 * 1024;
// Below this many busy lanes, one vector of eight costs more than the lanes one by one.
constexpr size_t kMinWideLanes = 3;

bool wide_lanes(HashEngine engine) {
  return engine == HashEngine::best && avx2_cached() && !sha_extensions_cached();
}

}  // namespace

Sha256Lanes::Sha256Lanes(HashEngine engine) : wide_(wide_lanes(engine)), block_(sha256_block_fn(engine)) {}

void Sha256Lanes::update(std::size_t lane, std::string_view bytes) {
  Lane& l = lanes_.at(lane);
  if (!l.busy) {
    l.state = kSha256Init;
    l.pending.clear();
    l.length = 0;
    l.busy = true;
  }
  l.length += bytes.size();
  if (!wide_) {
    // No lane waits for the others: whole blocks are compressed straight from the caller's
    // bytes, and only a part block is held (copying every piece cost a tenth of a check).
    if (!l.pending.empty()) {
      const size_t fill = std::min(bytes.size(), 64 - l.pending.size());
      l.pending.append(bytes.substr(0, fill));
      bytes.remove_prefix(fill);
      if (l.pending.size() < 64) return;
      compress_alone(l);
    }
    const size_t whole = bytes.size() / 64;
    if (whole > 0) block_(l.state.data(), reinterpret_cast<const uint8_t*>(bytes.data()), whole);
    l.pending.assign(bytes.substr(whole * 64));
    return;
  }
  l.pending.append(bytes);
  if (l.pending.size() < kLaneHold) return;
  compress_together();
  // The others lag behind (or are too few): this lane goes on alone.
  if (l.pending.size() >= kLaneHold) compress_alone(l);
}

std::array<uint8_t, 32> Sha256Lanes::final(std::size_t lane) {
  Lane& l = lanes_.at(lane);
  if (!l.busy) l.state = kSha256Init;
  compress_together();
  compress_alone(l);
  std::array<uint8_t, 64> buffer{};
  std::memcpy(buffer.data(), l.pending.data(), l.pending.size());
  pad_message(block_, l.state, buffer, l.pending.size(), l.length);
  std::array<uint8_t, 32> digest;
  for (size_t i = 0; i < l.state.size(); ++i) store_be32(digest.data() + 4 * i, l.state[i]);
  l.busy = false;
  l.pending.clear();
  l.length = 0;
  return digest;
}

void Sha256Lanes::compress_alone(Lane& l) {
  const size_t blocks = l.pending.size() / 64;
  if (blocks == 0) return;
  block_(l.state.data(), reinterpret_cast<const uint8_t*>(l.pending.data()), blocks);
  l.pending.erase(0, blocks * 64);
}

void Sha256Lanes::compress_together() {
#ifdef LA_HASH_X86
  if (!wide_) return;
  size_t busy = 0, blocks = SIZE_MAX;
  const uint8_t* any = nullptr;
  for (const Lane& l : lanes_) {
    if (!l.busy) continue;
    ++busy;
    blocks = std::min(blocks, l.pending.size() / 64);
    any = reinterpret_cast<const uint8_t*>(l.pending.data());
  }
  if (busy < kMinWideLanes || blocks == 0) return;
  // Idle lanes compress a copy of a busy lane's bytes into a state nobody reads.
  std::array<std::array<uint32_t, 8>, kLanes> state;
  std::array<const uint8_t*, kLanes> from;
  for (size_t k = 0; k < kLanes; ++k) {
    state[k] = lanes_[k].busy ? lanes_[k].state : kSha256Init;
    from[k] = lanes_[k].busy ? reinterpret_cast<const uint8_t*>(lanes_[k].pending.data()) : any;
  }
  sha256_blocks_x8(state.data(), from.data(), blocks);
  for (size_t k = 0; k < kLanes; ++k) {
    if (!lanes_[k].busy) continue;
    lanes_[k].state = state[k];
    lanes_[k].pending.erase(0, blocks * 64);
  }
#endif
}

// ---- SHA-1 ------------------------------------------------------------------------------

Sha1::Sha1(HashEngine engine) : block_(sha1_block_fn(engine)) { init(); }

void Sha1::init() {
  state_ = kSha1Init;
  buffered_ = 0;
  length_ = 0;
}

void Sha1::update(std::string_view bytes) {
  absorb(block_, state_, buffer_, buffered_, length_,
         reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Sha1::update(std::span<const uint8_t> bytes) {
  absorb(block_, state_, buffer_, buffered_, length_, bytes.data(), bytes.size());
}

void Sha1::pad() { pad_message(block_, state_, buffer_, buffered_, length_); }

std::array<uint8_t, 20> Sha1::final() {
  pad();
  std::array<uint8_t, 20> digest;
  for (size_t i = 0; i < state_.size(); ++i) store_be32(digest.data() + 4 * i, state_[i]);
  init();
  return digest;
}

// ---- Hex --------------------------------------------------------------------------------

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return to_hex(h.final());
}

std::string sha1_hex(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return to_hex(h.final());
}

}  // namespace la
