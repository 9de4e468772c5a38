// Unguessable single-use names for what the shell hands the page by address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevol {

inline constexpr size_t kTokenBytes = 16;

// 128 bits from the kernel's randomness, as 32 lower-case hex digits.
std::string random_token();

// The token after `route` in a served path, or nothing when the path has another form.
std::string_view token_after(std::string_view path, std::string_view route);

}  // namespace mirevol
