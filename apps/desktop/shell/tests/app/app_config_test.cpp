// The configuration and the embedded interface as they are built into the program.
#include "app/app_config.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/csp.h"
#include "app/embedded_files.h"

namespace mirevol {
namespace {

// Produces a script source expression for the policy: the SHA-256 of the raw bytes, base64-encoded
// and wrapped in single quotes. The 32 digest bytes become 44 base64 characters. The bytes must be
// the decompressed script, since that is what a browser hashes.
std::string script_hash(const std::string& bytes) {
  // GLib reads this as the buffer's capacity and overwrites it with the digest length, so it has
  // to be set before the call.
  gsize len = 32;
  guint8 digest[32];
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), gssize(bytes.size()));
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  // The encoder returns memory the caller owns, and the string above has already copied it.
  g_free(b64);
  return out;
}

// Keys start with a slash, so the directory and the key are joined without a separator. A file
// that can't be opened reads as an empty string, which then shows up as a difference from the
// embedded bytes.
std::string source_file(std::string_view key) {
  std::ifstream in(std::string(MIREVOL_WEB_DIR) + std::string(key), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedInterface, EveryFileDecompressesToItsSourceAndEveryScriptHasItsHash) {
  const EmbeddedTable& web = embedded_web_table();
  ASSERT_NE(find_embedded(web, "/index.html"), nullptr);
  ASSERT_NE(find_embedded(web, "/app.js"), nullptr);
  std::vector<std::string> expected_hashes;
  for (const auto& f : web.files) {
    const auto bytes = decompress(f);
    ASSERT_TRUE(bytes.has_value()) << f.path;
    EXPECT_EQ(bytes->size(), f.size) << f.path;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files into the log.
    EXPECT_TRUE(*bytes == source_file(f.path)) << f.path << " differs from its source file";
    // Compression may enlarge a tiny file a little, but by less than 16 bytes: a 10-byte file may
    // take at most 25.
    EXPECT_LT(f.stored.size(), f.size + 16) << f.path;
    if (f.path.ends_with(".js")) expected_hashes.push_back(script_hash(*bytes));
  }
  // The files are not visited in hash order. Only this side is sorted, so the comparison also
  // requires the table's own hash list to be in ascending order.
  std::sort(expected_hashes.begin(), expected_hashes.end());
  EXPECT_EQ(std::vector<std::string>(web.script_hashes.begin(), web.script_hashes.end()), expected_hashes);
  EXPECT_EQ(find_embedded(web, "/tests/unit/durable.test.js"), nullptr) << "tests are not shipped";
  EXPECT_EQ(find_embedded(web, "/missing.js"), nullptr);
}

TEST(EmbeddedInterface, ADamagedStreamIsRefused) {
  const EmbeddedFile& real = *find_embedded(embedded_web_table(), "/index.html");
  // The stream itself is intact and only the declared size is one too large, so decompress must
  // compare what it produced with the size.
  const EmbeddedFile wrong_size{real.path, real.size + 1, real.stored};
  EXPECT_EQ(decompress(wrong_size), std::nullopt);
  const EmbeddedFile cut{real.path, real.size, real.stored.first(real.stored.size() / 2)};
  EXPECT_EQ(decompress(cut), std::nullopt);
}

TEST(EmbeddedInterface, ContentTypesByExtension) {
  // The extension is matched without regard to case, and a dot in a folder name does not count:
  // "/dir.v2/noext" has no extension and gets the generic binary type.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"/index.html", "text/html; charset=utf-8"},   {"/app.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},       {"/x/data.JSON", "application/json; charset=utf-8"},
      {"/i.svg", "image/svg+xml"},                   {"/i.png", "image/png"},
      {"/dir.v2/noext", "application/octet-stream"}, {"/f.woff2", "font/woff2"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AppContext, BuildsThePolicyFromTheHashesAndCarriesTheShellAssets) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.script_hashes.size(), embedded_web_table().script_hashes.size());
  for (const auto& h : ctx.script_hashes) EXPECT_NE(ctx.content_security_policy.find(h), std::string::npos) << h;
  EXPECT_NE(ctx.bridge_script.find("__MIREVOL__"), std::string::npos);
  // The window icon is a 32 x 32 PNG (width and height sit in the IHDR chunk).
  ASSERT_GT(ctx.window_icon_png.size(), 24u);
  EXPECT_EQ(ctx.window_icon_png.substr(1, 3), "PNG");
  // Reads a big-endian number: the bytes 00 00 00 20 (hex) give 32. The cast stops bytes from 0x80
  // up from being sign-extended. The 8-byte signature and the chunk's length and type, 4 bytes
  // each, put the width at 16 and the height at 20.
  const auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(ctx.window_icon_png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
}

TEST(ContentSecurityPolicy, ScriptsOnlyFromTheAppAndTheListedInlineHashes) {
  const std::string_view scripts[] = {"'sha256-AAA='"};
  const std::string_view inline_scripts[] = {"'sha256-BBB='"};
  const std::string csp = content_security_policy("mirevol-app://app", scripts, inline_scripts);
  // One unbroken search string pins the order too: the inline hashes come before those of the
  // script files.
  EXPECT_NE(csp.find("script-src 'self' mirevol-app://app 'sha256-BBB=' 'sha256-AAA='"), std::string::npos) << csp;
  for (const char* part : {"object-src 'none'", "base-uri 'none'", "connect-src 'self' mirevol-app://app http: https:"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // The search starts at script-src, so 'unsafe-inline' in another directive would not fail this
  // check.
  EXPECT_EQ(csp.find("script-src 'self' mirevol-app://app 'unsafe-inline'"), std::string::npos);
}

}  // namespace
}  // namespace mirevol
