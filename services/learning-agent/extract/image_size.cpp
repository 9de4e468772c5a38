#include "extract/image_size.h"

#include <algorithm>
#include <cstdlib>

namespace la {
namespace {

// Readers of fixed-width numbers at an offset; nothing when the bytes end before it.
std::optional<std::uint64_t> read_be(std::string_view b, std::size_t at, std::size_t width) {
  if (at > b.size() || b.size() - at < width) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::optional<std::uint64_t> read_le(std::string_view b, std::size_t at, std::size_t width) {
  if (at > b.size() || b.size() - at < width) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The bytes at an offset, fewer (or none) where the data ends.
std::string_view piece(std::string_view b, std::size_t at, std::size_t n) {
  return at > b.size() ? std::string_view() : b.substr(at, n);
}

std::optional<ImageSize> sized(std::optional<std::uint64_t> w, std::optional<std::uint64_t> h) {
  if (!w || !h) return std::nullopt;
  return ImageSize{*w, *h};
}

// IHDR is the first chunk by the format's rule: width and height at bytes 16 and 20.
std::optional<ImageSize> png_size(std::string_view b) {
  if (piece(b, 12, 4) != "IHDR") return std::nullopt;
  return sized(read_be(b, 16, 4), read_be(b, 20, 4));
}

// The markers up to the first start-of-frame, whose header holds the size. The frame markers
// are C0 to CF but for C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning).
std::optional<ImageSize> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (at < b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(b[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length follows
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;            // image data before any frame
    const auto length = read_be(b, at, 2);
    if (!length || *length < 2) return std::nullopt;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      const auto h = read_be(b, at + 3, 2);
      const auto w = read_be(b, at + 5, 2);
      return sized(w, h);
    }
    at += *length;
  }
  return std::nullopt;
}

// The logical screen, then the first frame found past the colour table and the extensions;
// decoders size their picture by either.
std::optional<ImageSize> gif_size(std::string_view b) {
  auto screen = sized(read_le(b, 6, 2), read_le(b, 8, 2));
  const auto flags = read_le(b, 10, 1);
  if (!screen || !flags) return std::nullopt;
  std::size_t at = 13;
  if (*flags & 0x80) at += 3u << ((*flags & 7) + 1);
  while (at < b.size()) {
    const unsigned char block = static_cast<unsigned char>(b[at]);
    if (block == 0x2C) {
      const auto left = read_le(b, at + 1, 2), top = read_le(b, at + 3, 2);
      const auto w = read_le(b, at + 5, 2), h = read_le(b, at + 7, 2);
      if (!left || !top || !w || !h) return std::nullopt;
      return ImageSize{std::max(screen->width, *left + *w), std::max(screen->height, *top + *h)};
    }
    if (block != 0x21) break;  // the trailer, or something no decoder reads on from
    at += 2;                   // introducer and label, then sub-blocks up to an empty one
    while (true) {
      const auto n = read_le(b, at, 1);
      if (!n) return std::nullopt;
      at += 1 + *n;
      if (*n == 0) break;
    }
  }
  return screen;
}

std::optional<ImageSize> webp_size(std::string_view b) {
  const std::string_view chunk = piece(b, 12, 4);
  if (chunk == "VP8 ") {
    // The key frame's start code, then 14-bit width and height.
    if (piece(b, 23, 3) != "\x9d\x01\x2a") return std::nullopt;
    const auto w = read_le(b, 26, 2), h = read_le(b, 28, 2);
    if (!w || !h) return std::nullopt;
    return ImageSize{*w & 0x3FFF, *h & 0x3FFF};
  }
  if (chunk == "VP8L") {
    const auto bits = read_le(b, 21, 4);
    if (read_le(b, 20, 1) != 0x2F || !bits) return std::nullopt;
    return ImageSize{(*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") {
    const auto w = read_le(b, 24, 3), h = read_le(b, 27, 3);
    if (!w || !h) return std::nullopt;
    return ImageSize{*w + 1, *h + 1};
  }
  return std::nullopt;
}

// The old OS/2 header (12 bytes) holds 16-bit sizes; every later one signed 32-bit sizes,
// a negative height meaning rows stored top down.
std::optional<ImageSize> bmp_size(std::string_view b) {
  const auto header = read_le(b, 14, 4);
  if (!header) return std::nullopt;
  if (*header == 12) return sized(read_le(b, 18, 2), read_le(b, 20, 2));
  const auto w = read_le(b, 18, 4), h = read_le(b, 22, 4);
  if (!w || !h) return std::nullopt;
  auto magnitude = [](std::uint64_t v) {
    return static_cast<std::uint64_t>(std::llabs(static_cast<long long>(static_cast<std::int32_t>(v))));
  };
  return ImageSize{magnitude(*w), magnitude(*h)};
}

}  // namespace

std::optional<ImageSize> image_pixel_size(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return png_size(b);
  if (b.starts_with("\xFF\xD8\xFF")) return jpeg_size(b);
  if (b.starts_with("GIF")) return gif_size(b);
  if (b.starts_with("RIFF") && piece(b, 8, 4) == "WEBP") return webp_size(b);
  if (b.starts_with("BM")) return bmp_size(b);
  return std::nullopt;
}

}  // namespace la
