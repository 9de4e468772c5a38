// SHA-256 (package integrity) and SHA-1 (short stable identifiers from text), FIPS 180-4.
// Digests are written as lowercase hexadecimal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace la {

// Which compression code a hasher runs. `best` picks the x86 SHA extensions when the CPU
// has them, else AVX2 with BMI1 and BMI2 when it has those (SHA-256's message schedule on
// AVX-512 where the CPU has that too), and the portable code otherwise. `portable` forces the
// portable code and `avx2` the AVX2 code without AVX-512 (where the CPU has AVX2 and BMI2,
// else the portable code), so tests can check that all give the same digests on a machine
// that has the faster ones.
enum class HashEngine { best, portable, avx2 };

// True when `HashEngine::best` runs on the x86 SHA extensions on this machine.
bool sha_extensions_available();

// The code an engine runs on this machine, for benchmarks to name: "SHA extensions",
// "AVX2 vectors, AVX-512 schedule" (SHA-256's; SHA-1's is AVX2 on both), "AVX2 vectors" or
// "portable".
std::string_view hash_road(HashEngine engine);

class Sha256 {
 public:
  explicit Sha256(HashEngine engine = HashEngine::best);
  void update(std::string_view bytes);
  void update(std::span<const uint8_t> bytes);
  // The digest of everything fed so far; the hasher starts over afterwards.
  std::array<uint8_t, 32> final();

  using BlockFn = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

 private:
  void init();
  void pad();

  BlockFn block_;
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 8 * 64> buffer_;  // eight blocks, the AVX2 code's batch
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed so far
};

class Sha1 {
 public:
  explicit Sha1(HashEngine engine = HashEngine::best);
  void update(std::string_view bytes);
  void update(std::span<const uint8_t> bytes);
  // The digest of everything fed so far; the hasher starts over afterwards.
  std::array<uint8_t, 20> final();

  using BlockFn = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

 private:
  void init();
  void pad();

  BlockFn block_;
  std::array<uint32_t, 5> state_;
  std::array<uint8_t, 8 * 64> buffer_;  // eight blocks, the AVX2 code's batch
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// Up to eight SHA-256 messages hashed side by side, each fed in pieces as it is read. Where
// the CPU has AVX2 but not the SHA extensions, the blocks that all busy lanes hold are
// compressed together, eight lanes in one vector; that is about three times the throughput of
// one stream, which matters when a package's files are checked one after another. Elsewhere
// every lane runs the single-stream code. Every lane's digest is that of Sha256.
class Sha256Lanes {
 public:
  static constexpr std::size_t kLanes = 8;

  explicit Sha256Lanes(HashEngine engine = HashEngine::best);
  // The next piece of the lane's message (copied).
  void update(std::size_t lane, std::string_view bytes);
  // The digest of everything fed to the lane; the lane starts over afterwards.
  std::array<uint8_t, 32> final(std::size_t lane);

 private:
  struct Lane {
    std::array<uint32_t, 8> state;
    std::string pending;  // bytes fed but not yet compressed
    uint64_t length = 0;  // bytes fed so far
    bool busy = false;    // fed since its last final
  };
  void compress_together();
  void compress_alone(Lane& lane);

  bool wide_;
  Sha256::BlockFn block_;
  std::array<Lane, kLanes> lanes_;
};

// Two lowercase digits per byte, high half first.
std::string to_hex(std::span<const uint8_t> bytes);

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

}  // namespace la
