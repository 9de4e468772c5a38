/*
 * Unwraps gzip and zlib bodies around the DEFLATE decoder inflate(). Both entry functions find the
 * compressed span between header and trailer, pass it on with the caller's output limit, and
 * compare the result with the trailer. An error from inflate() is returned unchanged, before any
 * checksum is looked at.
 */
#include "archive/gzip.h"

#include <cstdint>

#include "base/crc32.h"

namespace la {
namespace {

// Header flags of RFC 1952, section 2.3.1.
constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;  // CRC-32, then the output size modulo 2^32

InflateError wrapper_error(std::string message) { return {InflateFailure::end_of_data, std::move(message)}; }

// The caller must make sure that four bytes exist at `at`. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half. The single
// byte "a" (97) gives a = b = 98, hence 0x00620062.
std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t kBase = 65521;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % kBase;
    b = (b + a) % kBase;
  }
  return (b << 16) | a;
}

// Past a zero-terminated field; npos when the data ends inside it.
std::size_t past_zero(std::string_view data, std::size_t at) {
  const std::size_t zero = data.find('\0', at);
  return zero == std::string_view::npos ? zero : zero + 1;
}

}  // namespace

Result<std::string, InflateError> gunzip(std::string_view data, std::size_t max_output) {
  // The minimum of 18 bytes also keeps end from falling below at in the subtractions that follow.
  if (data.size() < kGzipHeaderBytes + kGzipTrailerBytes || static_cast<unsigned char>(data[0]) != 0x1F ||
      static_cast<unsigned char>(data[1]) != 0x8B || data[2] != 8)
    return fail(wrapper_error("gzip 头部无效"));
  const unsigned flags = static_cast<unsigned char>(data[3]);
  std::size_t at = kGzipHeaderBytes;
  const std::size_t end = data.size() - kGzipTrailerBytes;
  if (flags & kFlagExtra) {
    if (end - at < 2) return fail(wrapper_error("gzip 头部无效"));
    // A little-endian length, then that many bytes: 05 00 skips 7. The sum may pass end, which the
    // later tests catch.
    at += 2 + (static_cast<unsigned char>(data[at]) | (std::size_t{static_cast<unsigned char>(data[at + 1])} << 8));
  }
  if ((flags & kFlagName) && at <= end) at = past_zero(data, at);
  if ((flags & kFlagComment) && at <= end) at = past_zero(data, at);
  // Without the range test, npos from an unterminated field would wrap to 1 here and pass the
  // final check.
  if ((flags & kFlagHeaderCrc) && at <= end) at += 2;
  if (at > end) return fail(wrapper_error("gzip 头部无效"));
  auto out = inflate(data.substr(at, end - at), max_output);
  if (!out) return out;
  if (le32(data, end) != crc32(*out) || le32(data, end + 4) != static_cast<std::uint32_t>(out->size()))
    return fail(wrapper_error("gzip 校验失败"));
  return out;
}

Result<std::string, InflateError> inflate_zlib_or_raw(std::string_view data, std::size_t max_output) {
  // For example 78 9C: method 8, window 7, and 0x789C = 30876 = 31 * 996. Six bytes are the header
  // and checksum alone.
  const bool zlib = data.size() >= 6 && (static_cast<unsigned char>(data[0]) & 0x0F) == 8 &&
                    (static_cast<unsigned char>(data[0]) >> 4) <= 7 &&
                    ((static_cast<unsigned>(static_cast<unsigned char>(data[0])) << 8) | static_cast<unsigned char>(data[1])) % 31 == 0;
  if (!zlib) return inflate(data, max_output);
  if (static_cast<unsigned char>(data[1]) & 0x20) return fail(wrapper_error("zlib 数据需要预设字典"));
  auto out = inflate(data.substr(2, data.size() - 6), max_output);
  if (!out) return out;
  std::uint32_t sum = 0;
  // This checksum is stored most significant byte first, unlike gzip's, so le32 does not fit.
  for (std::size_t i = data.size() - 4; i < data.size(); ++i) sum = (sum << 8) | static_cast<unsigned char>(data[i]);
  if (sum != adler32(*out)) return fail(wrapper_error("zlib 校验失败"));
  return out;
}

}  // namespace la
