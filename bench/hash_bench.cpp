// Hashes one file and prints "<digest>  <file>" like sha256sum, so bench_hash can compare
// digests and times. Modes:
//   whole  (default) read the file into a std::string, then sha256_hex / sha1_hex: what the
//          agent does with a package file;
//   mapped map the file and hash the mapping with the same one-shot call: the bytes are in
//          memory without a copy into freshly allocated pages;
//   stream 1 MiB reads through the incremental hasher.
// The read and hash times are written to standard error as "read_s=… hash_s=…".
// `hash_bench evp SIZE_MIB ROUNDS [best|avx2]` instead hashes SIZE_MIB of bytes held in memory
// with ours (the road the engine takes here: best, or the AVX2 vectors forced) and with OpenSSL's
// EVP interface, in ROUNDS interleaved rounds, and exits 1 when a goal is missed. Both sides hash
// the same buffer, reused by both every round. bench_hash runs OpenSSL on the matching road
// (its SHA extensions masked off through OPENSSL_ia32cap for the vector road).
// `hash_bench road` prints the road the agent's hashing takes on this machine.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool read_whole(int fd, std::string& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

template <class Hasher>
bool hash_stream(int fd, std::string& hex, double& read_s) {
  std::vector<uint8_t> buf(1 << 20);
  Hasher h;
  read_s = 0;
  while (true) {
    const auto t = Clock::now();
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    read_s += seconds_since(t);
    if (n < 0) return false;
    if (n == 0) break;
    h.update(std::span<const uint8_t>(buf.data(), size_t(n)));
  }
  hex = la::to_hex(h.final());
  return true;
}

template <class Hasher>
std::string hex_of(la::HashEngine engine, const std::string& bytes) {
  Hasher h(engine);
  h.update(std::string_view(bytes));
  return la::to_hex(h.final());
}

// Ours against EVP_Digest on the same bytes; both digests must agree.
bool against_evp(const char* name, const EVP_MD* md, std::string (*ours)(la::HashEngine, const std::string&),
                 la::HashEngine engine, const std::string& bytes, int rounds) {
  std::string mine, theirs;
  const bench::Pair p = bench::interleave(
      rounds, [&] { mine = ours(engine, bytes); },
      [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr);
        theirs = la::to_hex(std::span<const uint8_t>(digest, n));
      });
  const bool met = bench::report(std::string(name) + " " + std::to_string(bytes.size() >> 20) + "MiB in memory",
                                 "OpenSSL EVP", p, 1.05);
  if (mine != theirs) std::printf("  DIGESTS DIFFER: %s %s\n", mine.c_str(), theirs.c_str());
  return met && mine == theirs;
}

int evp(std::size_t mib, int rounds, la::HashEngine engine) {
  std::string bytes(mib << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  const char* const openssl_cap = std::getenv("OPENSSL_ia32cap");
  std::printf("road: ours %s, OpenSSL %s\n", std::string(la::hash_road(engine)).c_str(),
              openssl_cap ? (std::string("with OPENSSL_ia32cap=") + openssl_cap).c_str() : "as it chooses");
  bool met = against_evp("sha256", EVP_sha256(), hex_of<la::Sha256>, engine, bytes, rounds);
  met = against_evp("sha1", EVP_sha1(), hex_of<la::Sha1>, engine, bytes, rounds) && met;
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "road") == 0) {
    std::printf("%s\n", std::string(la::hash_road(la::HashEngine::best)).c_str());
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "evp") == 0) {
    const bool avx2 = argc == 5 && std::strcmp(argv[4], "avx2") == 0;
    return evp(std::strtoull(argv[2], nullptr, 10), std::max(1, std::atoi(argv[3])),
               avx2 ? la::HashEngine::avx2 : la::HashEngine::best);
  }
  const std::string_view mode = argc > 3 ? argv[3] : "whole";
  if (argc < 3 || (std::strcmp(argv[1], "sha256") != 0 && std::strcmp(argv[1], "sha1") != 0) ||
      (mode != "whole" && mode != "mapped" && mode != "stream")) {
    std::fprintf(stderr, "usage: %s sha256|sha1 FILE [whole|mapped|stream]\n", argv[0]);
    return 2;
  }
  const bool sha256 = std::strcmp(argv[1], "sha256") == 0;
  auto one_shot = [&](std::string_view bytes) {
    return sha256 ? la::sha256_hex(bytes) : la::sha1_hex(bytes);
  };
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::string hex;
  double read_s = 0, hash_s = 0;
  bool ok = true;
  auto start = Clock::now();
  if (mode == "stream") {
    ok = sha256 ? hash_stream<la::Sha256>(fd, hex, read_s) : hash_stream<la::Sha1>(fd, hex, read_s);
    hash_s = seconds_since(start) - read_s;
  } else if (mode == "mapped") {
    struct stat st;
    ok = ::fstat(fd, &st) == 0;
    void* map = ok && st.st_size > 0 ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                                     : nullptr;
    ok = ok && map != MAP_FAILED;
    if (ok) {
      hex = one_shot(std::string_view(static_cast<const char*>(map), map ? size_t(st.st_size) : 0));
      hash_s = seconds_since(start);
      if (map) ::munmap(map, size_t(st.st_size));
    }
  } else {
    std::string bytes;
    ok = read_whole(fd, bytes);
    read_s = seconds_since(start);
    start = Clock::now();
    if (ok) hex = one_shot(bytes);
    hash_s = seconds_since(start);
  }
  ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::printf("%s  %s\n", hex.c_str(), argv[2]);
  std::fprintf(stderr, "read_s=%.4f hash_s=%.4f\n", read_s, hash_s);
  return 0;
}
