// read_zip on any bytes: no crash, no read outside the data (the sanitizers watch), and
// whatever it returns survives a write_zip / read_zip round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Small bounds so that shared or highly compressed entries stay cheap.
  const la::ZipLimits limits{8 << 20, 4 << 20, 1000};
  auto entries = la::read_zip(bytes, limits);
  if (!entries.ok()) return 0;

  // The writer stores names without their leading "/", and refuses names over 65,535 bytes
  // (which replacement characters can make of a shorter invalid name).
  std::vector<la::ZipEntry> writable;
  for (const la::ZipEntry& e : *entries) {
    if (e.name.empty() || e.name.back() == '/' || e.name.find("..") != std::string::npos ||
        e.name.find('\0') != std::string::npos) {
      std::fprintf(stderr, "read_zip returned a name it should have skipped or refused\n");
      std::abort();
    }
    std::string name = e.name.substr(e.name.find_first_not_of('/'));
    if (name.size() <= 0xFFFF) writable.push_back({std::move(name), e.data});
  }
  auto archive = la::write_zip(writable);
  if (!archive.ok()) {
    std::fprintf(stderr, "write_zip refused what read_zip returned: %s\n", archive.error().c_str());
    std::abort();
  }
  auto again = la::read_zip(*archive, limits);
  if (!again.ok() || *again != writable) {
    std::fprintf(stderr, "round trip changed the entries: %s\n", again.ok() ? "other entries" : again.error().c_str());
    std::abort();
  }
  return 0;
}
