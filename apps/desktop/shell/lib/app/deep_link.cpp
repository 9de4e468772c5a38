/*
 * Turns a link text into an import: parse_link_url splits it, query_value picks and decodes the
 * path, and handle_deep_link stores an existing path, announces it and raises the main window.
 * Links may come singly or, through open_url_listener, as a list. A link that fails a check on the
 * way is dropped without a report.
 */
#include "app/deep_link.h"

#include <sys/stat.h>

#include <cctype>

#include "app/pending_import.h"
#include "util/path_text.h"
#include "util/utf8.h"

namespace mirevol {

namespace {

// The cast matters: a negative char passed to std::isalnum is undefined behaviour.
bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Gives -1 for anything else, as 0 is a valid digit; callers test for >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes that are not two hex digits stay as written, as form decoding does.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Repaired only once all bytes are joined, since one character may be spread over several
  // escapes: "%E4%B8%AD" is three bytes but one character.
  return to_utf8_lossy(out);
}

}  // namespace

std::optional<LinkUrl> parse_link_url(std::string_view text) {
  // Leading and trailing blanks and controls are not part of a URL; tabs and newlines inside
  // one are dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  LinkUrl url;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(s[i])) return std::nullopt;
    url.scheme += char(std::tolower(static_cast<unsigned char>(s[i])));
  }
  std::string_view rest = std::string_view(s).substr(colon + 1);
  // The fragment is cut before '?' is looked for, so a '?' behind the '#' does not start a query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (const size_t port = authority.rfind(':'); port != std::string_view::npos) {
      // An empty port passes, so "import:" gives "import", but one character that is not a digit,
      // as in "import:8x", rejects the whole text.
      for (char c : authority.substr(port + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      }
      authority = authority.substr(0, port);
    }
    for (char c : authority) {
      // Code points a host may not hold make the whole text fail to parse.
      if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("<>[]^|\\\"").find(c) != std::string_view::npos) {
        return std::nullopt;
      }
    }
    url.host = std::string(authority);
  }
  return url;
}

// Keys are compared after decoding, so "p%61th=x" answers for "path". A key without '=' gives an
// empty string, which differs from the nullopt for a key that is absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (form_decode(pair.substr(0, eq)) == key) {
        return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> import_link_path(std::string_view link) {
  const auto url = parse_link_url(link);
  if (!url || url->scheme != "mirevol" || url->host != "import" || !url->query) return std::nullopt;
  return query_value(*url->query, "path");
}

void handle_deep_link(Shell& app, std::string_view link) {
  auto path = import_link_path(link);
  struct stat st;
  // A path with a NUL ("%00") is dropped like one that does not exist: the check would see only
  // the part before it.
  if (!path || holds_nul(*path) || ::stat(path->c_str(), &st) != 0) return;
  // Stored before the event is emitted, so a page that reacts to the event by asking for the path
  // can already find it.
  if (auto pending = app.managed().get<PendingImport>()) pending->store(*path);
  app.emit(kImportEvent, {{"path", *path}});
  const std::string& main = app.config().main_window.label;
  if (app.has_window(main)) {
    app.unminimize(main);
    app.focus(main);
  }
}

void open_url_listener(Shell& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  // A first pass over the whole list, so that one bad item stops it before an earlier link has
  // taken effect. It checks only that each text parses; links with another scheme are dropped
  // later, one by one.
  for (const auto& item : payload) {
    if (!item.is_string() || !parse_link_url(item.get<std::string>())) return;
  }
  for (const auto& item : payload) handle_deep_link(app, item.get<std::string>());
}

}  // namespace mirevol
