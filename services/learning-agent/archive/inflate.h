// Raw DEFLATE (RFC 1951) decompression of a stream held whole in memory, for ZIP entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace la {

// Without a bound, a few kilobytes of DEFLATE can ask for gigabytes of output.
inline constexpr std::size_t kInflateDefaultLimit = std::size_t{512} << 20;

// Why a stream did not decode: output_limit is the caller's bound, every other kind is a
// fault of the data.
enum class InflateFailure {
  end_of_data,
  bad_block_type,
  stored_length_missing,
  stored_length_check,
  stored_data_missing,
  repeat_without_previous,
  lengths_overrun,
  over_subscribed,
  bad_code,
  bad_length_symbol,
  bad_distance_symbol,
  distance_too_far,
  output_limit,
};

// The failure text when the output would pass max_output.
inline constexpr std::string_view kInflateLimitError = "DEFLATE 解压数据超过上限";

struct InflateError {
  InflateFailure kind;
  std::string message;  // one "DEFLATE …" text per kind
};

// Decompresses `compressed` (no zlib or gzip wrapper); bytes after the final block are
// ignored. On failure returns the kind and its text, and no partial output.
// `size_hint` is the output size the caller expects (a ZIP's uncompressed size): it only
// sizes the buffer up front so that a large entry is not copied while growing; a wrong
// hint costs memory or copies, never correctness.
Result<std::string, InflateError> inflate(std::string_view compressed,
                                          std::size_t max_output = kInflateDefaultLimit,
                                          std::size_t size_hint = 0);

// The builds of the decoding loop: inflate() takes the fastest this processor runs. Tests
// run every available one through inflate_using(); an unavailable one falls back to portable.
enum class InflateLoop { portable, bmi2 };  // bmi2: BMI2 and AVX2
bool inflate_loop_available(InflateLoop loop);
Result<std::string, InflateError> inflate_using(InflateLoop loop, std::string_view compressed,
                                                std::size_t max_output = kInflateDefaultLimit,
                                                std::size_t size_hint = 0);

}  // namespace la
