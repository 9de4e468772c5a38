// Build-time generator of an embedded file table (see lib/app/embedded_files.h).
//
//   embed_files --out FILE.cpp --symbol NAME --root DIR [--index index.html] REL_PATH...
//
// Every file is stored Brotli-compressed; every ".js" file gets a script-source entry
// "'sha256-<base64>'", and the inline scripts of the --index page get one of their own, so the
// shell can build the page's content-security policy from them.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Input {
  std::string key;  // "/rel/path"
  std::string bytes;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string script_source_hash(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), gssize(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::string compress(const std::string& bytes, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between <script ...> and </script> of every script element without a src.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::regex open_tag(R"(<script\b([^>]*)>)", std::regex::icase);
  const std::regex has_src(R"(\bsrc\s*=)", std::regex::icase);
  auto it = std::sregex_iterator(html.begin(), html.end(), open_tag);
  for (; it != std::sregex_iterator(); ++it) {
    const size_t body = size_t(it->position(0) + it->length(0));
    std::string lower = html.substr(body);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const size_t end = lower.find("</script");
    if (end == std::string::npos) break;
    if (std::regex_search((*it)[1].str(), has_src)) continue;
    out.push_back(html.substr(body, end));
  }
  return out;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << unsigned(static_cast<unsigned char>(bytes[i])) << ',';
  }
}

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

void write_strings(std::ostream& out, const char* name, const std::vector<std::string>& items) {
  if (items.empty()) {
    out << "const std::span<const std::string_view> " << name << "{};\n";
    return;
  }
  out << "const std::string_view " << name << "Items[] = {\n";
  for (const auto& s : items) out << "    " << quoted(s) << ",\n";
  out << "};\nconst std::span<const std::string_view> " << name << "{" << name << "Items};\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, symbol, root, index;
  std::vector<std::string> rels;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    try {
      if (a == "--out") out_path = next();
      else if (a == "--symbol") symbol = next();
      else if (a == "--root") root = next();
      else if (a == "--index") index = next();
      else rels.push_back(a);
    } catch (const std::exception& e) {
      std::cerr << "embed_files: " << e.what() << "\n";
      return 2;
    }
  }
  if (out_path.empty() || symbol.empty() || root.empty()) {
    std::cerr << "usage: embed_files --out FILE --symbol NAME --root DIR [--index PAGE] FILE...\n";
    return 2;
  }
  try {
    std::vector<Input> inputs;
    for (const auto& rel : rels) inputs.push_back({"/" + rel, read_file(root + "/" + rel)});
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

    std::vector<std::string> script_hashes, inline_hashes;
    for (const auto& in : inputs) {
      if (ends_with(in.key, ".js")) script_hashes.push_back(script_source_hash(in.bytes));
      if (!index.empty() && in.key == "/" + index) {
        for (const auto& s : inline_scripts(in.bytes)) inline_hashes.push_back(script_source_hash(s));
      }
    }
    std::sort(script_hashes.begin(), script_hashes.end());
    std::sort(inline_hashes.begin(), inline_hashes.end());

    std::ostringstream out;
    out << "// Generated by gen/embed_files. Do not edit.\n#include \"app/embedded_files.h\"\n\n"
        << "namespace mirevol {\nnamespace {\n\n";
    for (size_t i = 0; i < inputs.size(); ++i) {
      const bool text = !ends_with(inputs[i].key, ".png") && !ends_with(inputs[i].key, ".ico");
      out << "// " << inputs[i].key << "\nconst unsigned char kStored" << i << "[] = {";
      write_bytes(out, compress(inputs[i].bytes, text));
      out << "\n};\n\n";
    }
    if (inputs.empty()) {
      out << "const std::span<const EmbeddedFile> kFiles{};\n";
    } else {
      out << "const EmbeddedFile kFileItems[] = {\n";
      for (size_t i = 0; i < inputs.size(); ++i) {
        out << "    {" << quoted(inputs[i].key) << ", " << inputs[i].bytes.size() << ", kStored" << i << "},\n";
      }
      out << "};\nconst std::span<const EmbeddedFile> kFiles{kFileItems};\n";
    }
    write_strings(out, "kScriptHashes", script_hashes);
    write_strings(out, "kInlineHashes", inline_hashes);
    out << "\n}  // namespace\n\nconst EmbeddedTable& " << symbol << "() {\n"
        << "  static const EmbeddedTable table{kFiles, kScriptHashes, kInlineHashes};\n  return table;\n}\n\n"
        << "}  // namespace mirevol\n";

    const std::string text = out.str();
    // Leave an unchanged file alone, so nothing that depends on it rebuilds.
    std::ifstream old(out_path, std::ios::binary);
    std::ostringstream old_text;
    if (old) old_text << old.rdbuf();
    if (!old || old_text.str() != text) {
      std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file) throw std::runtime_error("cannot write " + out_path);
    }
  } catch (const std::exception& e) {
    std::cerr << "embed_files: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
