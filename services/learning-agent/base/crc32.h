// The CRC-32 of ZIP archives (reflected polynomial 0xEDB88320, initial value and final
// complement 0xFFFFFFFF): crc32("123456789") == 0xCBF43926.
#pragma once

#include <cstdint>
#include <string_view>

namespace la {

// `previous` continues a checksum over data fed in pieces, as zlib's crc32() does:
// crc32(b, crc32(a)) == crc32(a + b).
std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

}  // namespace la
