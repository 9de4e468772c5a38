// What the update tests share: a signer holding a test Ed25519 key (the shell gets its public
// half), signed update entries, ZIP archives built byte by byte (so that sizes can lie), and
// SHA-256 of test bytes.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/update_signature.h"
#include "util/base64.h"

namespace mirevol::shelltest {

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

class TestSigner {
 public:
  // A fixed seed: the same key in every run.
  explicit TestSigner(unsigned char seed = 7) {
    std::vector<unsigned char> secret(32, seed);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
  }
  std::string public_b64() const {
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return b64_encode(raw);
  }
  // The entry with its `signature` over the canonical form of the rest.
  nlohmann::json sign(nlohmann::json entry) const {
    const std::string msg = signed_bytes(entry);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    entry["signature"] = b64_encode(sig);
    return entry;
  }
  // A signed entry for an installer with these bytes at `url`.
  nlohmann::json entry(const std::string& version, const std::string& url, const std::string& bytes) const {
    return sign({{"version", version}, {"url", url}, {"notes", "修复"}, {"sha256", sha256_hex(bytes)}});
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

struct ZipItem {
  ZipItem(std::string n, std::string d, bool z = false, std::optional<uint32_t> claim = std::nullopt)
      : name(std::move(n)), data(std::move(d)), deflate(z), declared(claim) {}
  std::string name;
  std::string data;
  bool deflate;
  std::optional<uint32_t> declared;  // the size the directory claims, when it lies
};

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP archive of the items in order, local headers then the central directory.
inline std::string make_zip(const std::vector<ZipItem>& items) {
  auto le = [](std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
  };
  std::string body, dir;
  for (const auto& it : items) {
    const std::string packed = it.deflate ? raw_deflate(it.data) : it.data;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), uInt(it.data.size())));
    const uint32_t size = it.declared.value_or(uint32_t(it.data.size()));
    const uint16_t method = it.deflate ? 8 : 0;
    const uint64_t offset = body.size();
    le(body, 0x04034b50, 4), le(body, 20, 2), le(body, 0, 2), le(body, method, 2), le(body, 0, 4);
    le(body, crc, 4), le(body, packed.size(), 4), le(body, size, 4), le(body, it.name.size(), 2), le(body, 0, 2);
    body += it.name + packed;
    le(dir, 0x02014b50, 4), le(dir, 20, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, method, 2), le(dir, 0, 4);
    le(dir, crc, 4), le(dir, packed.size(), 4), le(dir, size, 4), le(dir, it.name.size(), 2);
    le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, offset, 4);
    dir += it.name;
  }
  std::string out = body + dir;
  le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, items.size(), 2), le(out, items.size(), 2);
  le(out, dir.size(), 4), le(out, body.size(), 4), le(out, 0, 2);
  return out;
}

}  // namespace mirevol::shelltest
