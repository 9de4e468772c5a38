// Raw DEFLATE (RFC 1951) decompression of a stream held whole in memory, for ZIP entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace la {

// Without a bound, a few kilobytes of DEFLATE can ask for gigabytes of output.
inline constexpr std::size_t kInflateDefaultLimit = std::size_t{512} << 20;

// The failure text when the output would pass max_output; callers that set a tighter
// bound of their own compare against it to tell which bound was hit.
inline constexpr std::string_view kInflateLimitError = "DEFLATE 解压数据超过上限";

// Decompresses `compressed` (no zlib or gzip wrapper); bytes after the final block are
// ignored. On failure returns one "DEFLATE …" text and no partial output.
// `size_hint` is the output size the caller expects (a ZIP's uncompressed size): it only
// sizes the buffer up front so that a large entry is not copied while growing; a wrong
// hint costs memory or copies, never correctness.
Result<std::string, std::string> inflate(std::string_view compressed,
                                         std::size_t max_output = kInflateDefaultLimit,
                                         std::size_t size_hint = 0);

}  // namespace la
