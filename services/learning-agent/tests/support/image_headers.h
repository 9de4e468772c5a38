// Image files built by hand for the pixel-size checks: headers that announce a size (the
// pixels behind them need not exist), and a real PNG of any size whose pixels all compress
// to almost nothing.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace la::test {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return out;
}

inline std::string png_ihdr(std::uint32_t w, std::uint32_t h, char bit_depth = 8, char colour = 2) {
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string{bit_depth, colour, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
}

// A whole, valid PNG of w x h one-bit grey pixels, all white: 30000 x 30000 is about 110 KB.
inline std::string white_png(std::uint32_t w, std::uint32_t h) {
  const std::string row = '\0' + std::string((w + 7) / 8, '\xFF');  // filter "none", then the pixels
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::string idat;
  char buffer[1 << 16];
  for (std::uint32_t y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return png_ihdr(w, h, 1, 0) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// Start of image, an application segment, then a baseline frame header.
inline std::string jpeg_header(std::uint32_t w, std::uint32_t h) {
  std::string out = "\xFF\xD8\xFF\xE0";
  out += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  out += "\xFF\xC0";
  out += std::string("\x00\x11\x08", 3);
  out.push_back(static_cast<char>(h >> 8));
  out.push_back(static_cast<char>(h & 0xFF));
  out.push_back(static_cast<char>(w >> 8));
  out.push_back(static_cast<char>(w & 0xFF));
  out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return out;
}

// A small logical screen and a large first frame behind a comment extension.
inline std::string gif_header(std::uint32_t w, std::uint32_t h) {
  std::string out = "GIF89a";
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  out += std::string("\x00\x00\x00", 3);                  // no global colour table
  out += std::string("\x21\xFE\x03hi!\x00", 7);           // a comment
  out += '\x2C';
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, w, 2);
  put_le(out, h, 2);
  out += '\x00';
  return out;
}

// The extended form, whose canvas may reach 2^24 on a side.
inline std::string webp_header(std::uint32_t w, std::uint32_t h) {
  std::string out = "RIFF";
  put_le(out, 22, 4);
  out += "WEBPVP8X";
  put_le(out, 10, 4);
  out += std::string(4, '\0');
  put_le(out, w - 1, 3);
  put_le(out, h - 1, 3);
  return out;
}

// A bottom-up BMP with the common 40-byte header; `top_down` stores the height negated.
inline std::string bmp_header(std::uint32_t w, std::uint32_t h, bool top_down = false) {
  std::string out = "BM";
  put_le(out, 54, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, w, 4);
  put_le(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  out += std::string(24, '\0');
  return out;
}

}  // namespace la::test
