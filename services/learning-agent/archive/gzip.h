// The two wrappers HTTP bodies come in around DEFLATE: gzip (RFC 1952) and zlib (RFC 1950).
// Both check their trailer's checksum, so a damaged or cut body is refused, not read as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/inflate.h"
#include "base/result.h"

namespace la {

// One gzip member: header (with its optional extra field, name, comment and header check),
// DEFLATE data, then CRC-32 and size of the output. Failures are InflateError values; a fault
// of the wrapper has the kind end_of_data and a "gzip …" text.
Result<std::string, InflateError> gunzip(std::string_view data, std::size_t max_output);

// The zlib wrapper (two header bytes, DEFLATE, Adler-32), or raw DEFLATE when the first two
// bytes are no zlib header: servers send both under "Content-Encoding: deflate".
Result<std::string, InflateError> inflate_zlib_or_raw(std::string_view data, std::size_t max_output);

}  // namespace la
