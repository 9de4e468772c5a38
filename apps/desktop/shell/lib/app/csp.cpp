/*
 * Joins the page's security policy into one string of directives separated by "; ", with the app
 * origin named beside 'self' wherever a source is allowed. Inline styles are allowed as such,
 * inline scripts by hash.
 */
#include "app/csp.h"

namespace mirevol {

std::string content_security_policy(std::string_view app_origin,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> inline_script_hashes) {
  const std::string origin(app_origin);
  std::string script_src = "script-src 'self' " + origin;
  // The hashes go in as given, after a space, so they must already carry their quotes and
  // algorithm prefix.
  for (auto h : inline_script_hashes) script_src += " " + std::string(h);
  for (auto h : script_hashes) script_src += " " + std::string(h);
  return "default-src 'self' " + origin + "; " + script_src +
         "; style-src 'self' " + origin + " 'unsafe-inline'"
         "; img-src 'self' " + origin + " data: blob: http: https:"
         "; media-src 'self' " + origin + " data: blob:"
         "; font-src 'self' " + origin + " data:"
         "; connect-src 'self' " + origin + " http: https:"
         "; frame-src 'self' " + origin +
         "; worker-src 'self' " + origin + " blob:"
         "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace mirevol
