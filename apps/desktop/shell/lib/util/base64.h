// Standard base64 (RFC 4648 alphabet, "=" padding): how file and download bytes cross to the page.
#pragma once

#include <string>
#include <string_view>

namespace mirevol {

// Four characters for every three bytes, the last group padded: 4 * ceil(n / 3) characters.
std::string b64_encode(std::string_view bytes);

}  // namespace mirevol
