// mirevol://import?path=<folder or file> links: checked, kept in PendingImport until the page
// takes the path, announced to the page as the event "mirevol://import", and the window brought
// forward. Every other link is ignored without a trace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell.h"

namespace mirevol {

inline constexpr char kImportEvent[] = "mirevol://import";

// The parts of a URL that links are judged by. The scheme is lower-cased (schemes ignore case);
// the host is kept as written, as URL parsers do for schemes they do not know.
struct LinkUrl {
  std::string scheme;
  std::string host;
  std::optional<std::string> query;  // after '?', before '#'
};
std::optional<LinkUrl> parse_link_url(std::string_view text);

// The first value of `key` in a query, form-decoded (percent escapes, '+' as a space; bytes that
// are not UTF-8 become U+FFFD).
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The path an import link names, before checking that it exists.
std::optional<std::string> import_link_path(std::string_view link);

void handle_deep_link(Shell& app, std::string_view link);

// The deep-link facility's new-link event: a JSON list of URLs, each handed to
// handle_deep_link in order. A payload that is not such a list is ignored whole.
void open_url_listener(Shell& app, const nlohmann::json& payload);

}  // namespace mirevol
