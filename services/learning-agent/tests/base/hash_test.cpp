#include "base/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace la {
namespace {

// Every digest check runs on each compression path: `best` is the SHA-extension (or AVX2
// with BMI2, on AVX-512 where there is one) code on a CPU that has it; `avx2` and `portable`
// are forced so they stay tested on such a CPU too.
class HashEngines : public ::testing::TestWithParam<HashEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == HashEngine::best && !sha_extensions_available())
      std::fprintf(stderr, "note: no SHA extensions on this CPU; 'best' runs AVX2 or the portable code\n");
  }
  std::string sha256(std::string_view bytes) {
    Sha256 h(GetParam());
    h.update(bytes);
    return to_hex(h.final());
  }
  std::string sha1(std::string_view bytes) {
    Sha1 h(GetParam());
    h.update(bytes);
    return to_hex(h.final());
  }
};

INSTANTIATE_TEST_SUITE_P(Hash, HashEngines,
                         ::testing::Values(HashEngine::best, HashEngine::avx2, HashEngine::portable),
                         [](const auto& info) {
                           return std::string(info.param == HashEngine::best   ? "best"
                                              : info.param == HashEngine::avx2 ? "avx2"
                                                                               : "portable");
                         });

struct KnownAnswer {
  std::string message;
  const char* sha256;
  const char* sha1;
};

// The FIPS 180 example messages.
const std::vector<KnownAnswer> kFipsVectors{
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "a49b2446a02c645bf419f995b67091253a04a259"},
};

TEST_P(HashEngines, FipsExamples) {
  for (const auto& v : kFipsVectors) {
    EXPECT_EQ(sha256(v.message), v.sha256) << "length " << v.message.size();
    EXPECT_EQ(sha1(v.message), v.sha1) << "length " << v.message.size();
  }
}

TEST(HashOneShot, MatchesFipsExamples) {
  for (const auto& v : kFipsVectors) {
    EXPECT_EQ(sha256_hex(v.message), v.sha256);
    EXPECT_EQ(sha1_hex(v.message), v.sha1);
  }
}

// Byte pattern that differs per length, so no two messages share a prefix by accident, and
// from one 256-byte stretch to the next, so no two blocks in a batch of eight, nor two
// batches in a row, are alike: a block compressed with another's schedule shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + n * 7 + (i >> 8) * 29) & 0xff);
  return s;
}

// Digests from Python's hashlib of pattern(n) for each n, one "sha256 sha1" line each.
std::vector<std::pair<std::string, std::string>> oracle_digests_of(const std::vector<size_t>& lengths) {
  std::ostringstream cmd;
  cmd << "python3 -c 'import hashlib\n"
         "for n in [";
  for (size_t n : lengths) cmd << n << ",";
  cmd << "]:\n"
         "  one = bytes((i * 131 + n * 7) & 0xff for i in range(256))\n"
         "  up = [bytes((b + j * 29) & 0xff for b in range(256)) for j in range(256)]\n"
         "  m = b\"\".join(one.translate(up[j % 256]) for j in range(n // 256 + 1))[:n]\n"
         "  print(hashlib.sha256(m).hexdigest(), hashlib.sha1(m).hexdigest())'";
  std::vector<std::pair<std::string, std::string>> out;
  FILE* p = ::popen(cmd.str().c_str(), "r");
  if (!p) return out;
  char a[80], b[80];
  while (std::fscanf(p, "%79s %79s", a, b) == 2) out.emplace_back(a, b);
  ::pclose(p);
  return out;
}

// Digests of pattern(0..kOracleLengths-1).
constexpr size_t kOracleLengths = 200;

std::vector<std::pair<std::string, std::string>> oracle_digests() {
  std::vector<size_t> lengths(kOracleLengths);
  for (size_t n = 0; n < kOracleLengths; ++n) lengths[n] = n;
  return oracle_digests_of(lengths);
}

// Lengths around the padding boundaries (55/56 where the length field moves to another
// block, 63/64/65 around a whole block, and their two-block counterparts) against an
// independent implementation, fed whole and split in two.
TEST_P(HashEngines, MatchesIndependentOracleAcrossPaddingBoundaries) {
  static const auto oracle = oracle_digests();
  ASSERT_EQ(oracle.size(), kOracleLengths) << "python3 hashlib oracle did not run";
  for (size_t n = 0; n < kOracleLengths; ++n) {
    const std::string m = pattern(n);
    EXPECT_EQ(sha256(m), oracle[n].first) << "length " << n;
    EXPECT_EQ(sha1(m), oracle[n].second) << "length " << n;
    Sha256 h256(GetParam());
    Sha1 h1(GetParam());
    const size_t cut = n / 3;
    h256.update(std::string_view(m).substr(0, cut));
    h256.update(std::string_view(m).substr(cut));
    h1.update(std::string_view(m).substr(0, cut));
    h1.update(std::string_view(m).substr(cut));
    EXPECT_EQ(to_hex(h256.final()), oracle[n].first) << "length " << n << " split at " << cut;
    EXPECT_EQ(to_hex(h1.final()), oracle[n].second) << "length " << n << " split at " << cut;
  }
}

// The vector code compresses eight blocks (512 bytes) at a time, making the next eight's
// schedule during them (SHA-1 also loads the words of the eight after those in the last
// block), and leaves the rest to the one-block code, and the hashers buffer a batch: lengths
// around a block and a batch (15, 16, 23 and 24 blocks in one call: a batch and a tail, two,
// two and a tail, three), and messages of several MiB, fed whole and in odd pieces that leave
// the buffer part-filled when a long piece arrives.
TEST_P(HashEngines, BatchBoundariesInOddPieces) {
  const std::vector<size_t> lengths{0,    55,   56,   63,          64,           65,
                                    119,  120,  511,  512,         513,          1023,
                                    1024, 4097, 1481, 3 * 512 + 1, (3 << 20) + 123};
  static const auto oracle = oracle_digests_of(lengths);
  ASSERT_EQ(oracle.size(), lengths.size()) << "python3 hashlib oracle did not run";
  const std::vector<size_t> pieces{1, 7, 63, 65, 511, 513, 4099, (1 << 20) + 3};
  for (size_t i = 0; i < lengths.size(); ++i) {
    const std::string m = pattern(lengths[i]);
    EXPECT_EQ(sha256(m), oracle[i].first) << "length " << m.size() << " whole";
    EXPECT_EQ(sha1(m), oracle[i].second) << "length " << m.size() << " whole";
    for (size_t first = 0; first < pieces.size(); ++first) {
      Sha256 h256(GetParam());
      Sha1 h1(GetParam());
      // Piece sizes cycle from `first` on, so each kind of piece also comes first.
      for (size_t at = 0, k = first; at < m.size(); ++k) {
        const std::string_view piece = std::string_view(m).substr(at, pieces[k % pieces.size()]);
        h256.update(piece);
        h1.update(piece);
        at += piece.size();
      }
      EXPECT_EQ(to_hex(h256.final()), oracle[i].first) << "length " << m.size() << " pieces from " << pieces[first];
      EXPECT_EQ(to_hex(h1.final()), oracle[i].second) << "length " << m.size() << " pieces from " << pieces[first];
    }
  }
}

TEST_P(HashEngines, MillionAsThroughRepeatedUpdates) {
  const std::string chunk_source(65, 'a');
  for (size_t chunk : {1, 55, 56, 63, 64, 65}) {
    Sha256 h256(GetParam());
    Sha1 h1(GetParam());
    for (size_t done = 0; done < 1000000;) {
      const size_t take = std::min(chunk, 1000000 - done);
      h256.update(std::string_view(chunk_source).substr(0, take));
      h1.update(std::string_view(chunk_source).substr(0, take));
      done += take;
    }
    EXPECT_EQ(to_hex(h256.final()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << "chunk " << chunk;
    EXPECT_EQ(to_hex(h1.final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << "chunk " << chunk;
  }
}

// Input that does not start on an aligned address reaches the block code directly.
TEST_P(HashEngines, UnalignedInput) {
  const std::string m = "x" + pattern(1000);
  EXPECT_EQ(sha256(std::string_view(m).substr(1)), sha256_hex(pattern(1000)));
  EXPECT_EQ(sha1(std::string_view(m).substr(1)), sha1_hex(pattern(1000)));
}

TEST_P(HashEngines, FinalStartsOver) {
  Sha256 h256(GetParam());
  Sha1 h1(GetParam());
  h256.update("something else");
  h1.update("something else");
  h256.final();
  h1.final();
  h256.update("abc");
  h1.update("abc");
  EXPECT_EQ(to_hex(h256.final()), kFipsVectors[1].sha256);
  EXPECT_EQ(to_hex(h1.final()), kFipsVectors[1].sha1);
}

// Messages of many lengths through the lanes, a lane taking the next message as soon as its
// last is finished, so lanes start and end out of step and fewer than all lanes are busy at the
// end. Fed in turns (as files read in blocks are), every digest must be the one-stream digest.
// "all at once" feeds each busy lane its whole message before any is finished, so lanes compress
// while the others hold nothing yet.
TEST_P(HashEngines, LanesGiveTheOneStreamDigest) {
  struct Case {
    const char* what;
    std::vector<size_t> lengths;
    size_t piece;  // 0: each message in one piece, all lanes fed before any finishes
  };
  const std::vector<Case> cases{
      {"padding boundaries, tiny pieces", {0, 1, 55, 56, 63, 64, 65, 0, 119, 120, 127, 128, 129}, 7},
      {"large, read-sized pieces",
       {300000, 299999, 400000, 65536, 131072, 500001, 350000, 262144, 1000, 600000, 0, 200000, 131071, 70000},
       65536},
      {"pieces that cut blocks", {250000, 260001, 270002, 280003, 290004, 300005, 310006, 320007, 330008}, 1000 + 3},
      {"fewer messages than lanes", {400000, 300000}, 65536},
      {"all at once", {200000, 300000, 140000, 10, 400000, 131072, 131073, 500000, 64}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string m = pattern(c.lengths[i]);
      if (!m.empty()) m[0] = char(i);  // equal lengths still differ
      messages.push_back(std::move(m));
    }
    Sha256Lanes lanes(GetParam());
    std::vector<size_t> in_lane(Sha256Lanes::kLanes, SIZE_MAX), fed(Sha256Lanes::kLanes, 0);
    size_t next = 0, finished = 0;
    auto finish = [&](size_t lane) {
      const size_t i = in_lane[lane];
      Sha256 one(HashEngine::portable);
      one.update(messages[i]);
      EXPECT_EQ(to_hex(lanes.final(lane)), to_hex(one.final()))
          << c.what << ": message " << i << " of " << messages[i].size() << " bytes in lane " << lane;
      in_lane[lane] = SIZE_MAX;
      ++finished;
    };
    while (finished < messages.size()) {
      for (size_t lane = 0; lane < Sha256Lanes::kLanes; ++lane) {
        if (in_lane[lane] == SIZE_MAX && next < messages.size()) {
          in_lane[lane] = next++;
          fed[lane] = 0;
        }
      }
      if (c.piece == 0) {
        for (size_t lane = 0; lane < Sha256Lanes::kLanes; ++lane)
          if (in_lane[lane] != SIZE_MAX) lanes.update(lane, messages[in_lane[lane]]);
        for (size_t lane = 0; lane < Sha256Lanes::kLanes; ++lane)
          if (in_lane[lane] != SIZE_MAX) finish(lane);
        continue;
      }
      for (size_t lane = 0; lane < Sha256Lanes::kLanes; ++lane) {
        if (in_lane[lane] == SIZE_MAX) continue;
        const std::string& m = messages[in_lane[lane]];
        if (fed[lane] == m.size()) {
          finish(lane);
          continue;
        }
        const size_t take = std::min(c.piece, m.size() - fed[lane]);
        lanes.update(lane, std::string_view(m).substr(fed[lane], take));
        fed[lane] += take;
      }
    }
  }
}

TEST(HashHex, LowercaseHighHalfFirst) {
  EXPECT_EQ(to_hex(std::vector<uint8_t>{}), "");
  EXPECT_EQ(to_hex(std::vector<uint8_t>{0x0f, 0xa0, 0xff}), "0fa0ff");
  std::vector<uint8_t> all(256);
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    all[size_t(i)] = uint8_t(i);
    char two[3];
    std::snprintf(two, sizeof two, "%02x", i);
    expected += two;
  }
  EXPECT_EQ(to_hex(all), expected);
}

}  // namespace
}  // namespace la
