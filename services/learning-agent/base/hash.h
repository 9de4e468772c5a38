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
// has them and the portable code otherwise; `portable` forces the portable code, so tests
// can check that both give the same digests on a machine that has the extensions.
enum class HashEngine { best, portable };

// True when `HashEngine::best` runs on the x86 SHA extensions on this machine.
bool sha_extensions_available();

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
  std::array<uint8_t, 64> buffer_;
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
  std::array<uint8_t, 64> buffer_;
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// Two lowercase digits per byte, high half first.
std::string to_hex(std::span<const uint8_t> bytes);

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

}  // namespace la
