/*
 * Looks up embedded files by path, unpacks their Brotli data and picks a content type from the
 * extension. find_embedded gives a pointer into the table, and decompress builds a new string from
 * such an entry on each call without caching it.
 */
#include "app/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace mirevol {

// A binary search, so table.files must be sorted by path in string_view order or entries will be
// missed. The match is exact, including case and the leading slash.
const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path) {
  const auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  // One more byte of room than the table promises, so a stream that is too long is caught.
  std::string out(file.size + 1, '\0');
  // Holds the buffer's room going in and the decoded length coming out. With a size of 10 the room
  // is 11: a stream of 11 bytes decodes but fails the length test, and a longer one fails in the
  // decoder.
  size_t decoded = out.size();
  const auto rc = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  out.resize(decoded);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot counts only in the last path segment: "/v1.2/readme" has no extension, while "/a/App.JS"
  // is looked up as "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace mirevol
