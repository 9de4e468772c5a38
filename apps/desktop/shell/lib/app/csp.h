#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirevol {

// The content-security policy sent with the page: scripts only from the app origin (the
// embedded files, listed by hash as well) and the inline scripts whose hashes are given; no
// plug-ins, no <base>; connections to http(s) for the online services.
std::string content_security_policy(std::string_view app_origin,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> inline_script_hashes);

}  // namespace mirevol
