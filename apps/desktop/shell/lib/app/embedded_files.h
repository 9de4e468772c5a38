// The interface files built into the program: a table generated at build time (gen/embed_files)
// with each file stored Brotli-compressed, plus the script-source hashes of the page's scripts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirevol {

struct EmbeddedFile {
  std::string_view path;                // absolute within the origin, e.g. "/core/state.js"
  size_t size;                          // bytes once decompressed
  std::span<const unsigned char> stored;  // Brotli stream
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;  // sorted by path
  // "'sha256-<base64>'" of every embedded script file, sorted by text.
  std::span<const std::string_view> script_hashes;
  // The same form for the inline scripts of /index.html (the pre-paint script).
  std::span<const std::string_view> inline_script_hashes;
};

// Generated: the web interface, and the shell's own assets (page bridge script, window icon).
const EmbeddedTable& embedded_web_table();
const EmbeddedTable& embedded_shell_assets();

const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path);

// The file's bytes; nothing when the stream is damaged or its size differs from the table.
std::optional<std::string> decompress(const EmbeddedFile& file);

// Content type for a served path, by its extension (text types declare UTF-8).
std::string_view content_type_for(std::string_view path);

}  // namespace mirevol
