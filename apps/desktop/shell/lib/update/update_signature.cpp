/*
 * Decides whether an update manifest entry may be acted on, and whether a file on disk is the one
 * that entry names. check_update_entry takes the entry through presence, key, signature, version
 * and address checks in that order, and answers the digest that check_update_file then compares
 * with the file's own. The signature covers the entry's members other than `signature`, so version
 * and address are judged only after it has verified. Refusals are returned as texts for the user,
 * and no state is kept between calls.
 */
#include "update/update_signature.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "util/regular_file.h"

namespace mirevol {

namespace {

constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;

// The pass at i == v.size() closes the last segment, and testing that first keeps v[i] within the
// text. Neighbouring separators give an empty segment and an empty text gives one empty segment,
// so the result always has at least one: "1.0.8" split at "." gives 1, 0 and 8.
std::vector<std::string_view> version_segments(std::string_view v, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || separators.find(v[i]) != std::string_view::npos) {
      out.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Numbers of any length: leading zeros dropped, then the longer is the greater.
int compare_numbers(std::string_view a, std::string_view b) {
  // A text of zeros finds npos, which min turns into its whole length, so "000" becomes empty and
  // equals "0". "007" against "12" is "7" against "12": shorter, so less.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Standard base64 with padding; nothing for any other text.
std::optional<std::string> b64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // A 32-byte key is 44 characters: 33 bytes decoded, less one for the single "=". A 64-byte
  // signature is 88 characters: 66 bytes, less two.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  const size_t pad = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
  out.resize(size_t(n) - pad);
  return out;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null and the whole message goes
  // into one EVP_DigestVerify call. That call may answer a negative number on error, so only 1
  // counts as verified.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

int compare_segments(std::string_view a, std::string_view b, std::string_view separators) {
  const auto pa = version_segments(a, separators), pb = version_segments(b, separators);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::string_view x = i < pa.size() ? pa[i] : "0";
    const std::string_view y = i < pb.size() ? pb[i] : "0";
    const int c = all_digits(x) && all_digits(y) ? compare_numbers(x, y) : x.compare(y);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Without a leading "v" before a digit and without build metadata (from the first "+").
std::string_view version_core(std::string_view v) {
  if (v.size() > 1 && (v[0] == 'v' || v[0] == 'V') && std::isdigit(static_cast<unsigned char>(v[1]))) {
    v.remove_prefix(1);
  }
  return v.substr(0, v.find('+'));
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  a = version_core(a);
  b = version_core(b);
  const size_t da = a.find('-'), db = b.find('-');
  // Without a "-" the position is npos, and substr then takes the whole text as the release.
  const int release = compare_segments(a.substr(0, da), b.substr(0, db), ".");
  if (release != 0) return release;
  if (da == std::string_view::npos || db == std::string_view::npos) {
    // 1.0.8-rc against 1.0.8 has da 5 and db npos, which gives -1; both npos means two equal
    // releases.
    return da == db ? 0 : (da == std::string_view::npos ? 1 : -1);
  }
  return compare_segments(a.substr(da + 1), b.substr(db + 1), ".-");
}

std::optional<std::string> entry_text(const nlohmann::json* entry, const char* key) {
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto it = entry->find(key);
  if (it == entry->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An empty answer stands for a missing version or one of another type, and check_update_entry
// refuses it as not newer. The JSON number 1.5 becomes "1.5".
std::string entry_version(const nlohmann::json& entry) {
  if (!entry.is_object() || !entry.contains("version")) return {};
  const auto& v = entry["version"];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

// Works on a copy, so the caller's entry keeps its signature. The strict handler makes dump throw
// on text that is not UTF-8 instead of replacing bytes, which would change what is verified.
std::string signed_bytes(const nlohmann::json& entry) {
  nlohmann::json rest = entry;
  rest.erase("signature");
  // nlohmann keeps object keys sorted by bytes and writes no spaces: the canonical form.
  return rest.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

Result<std::string> check_update_entry(const nlohmann::json* entry, std::string_view key_b64,
                                       std::string_view app_version, std::string_view url) {
  const auto signature_b64 = entry_text(entry, "signature");
  const auto digest = entry_text(entry, "sha256");
  // A null entry or one that is not an object has neither text and stops here, so the dereferences
  // of entry below always reach an object.
  if (!signature_b64 || !digest) return fail(kUpdateUnsignedText);
  if (key_b64.empty()) return fail(kUpdateNoKeyText);
  const auto key = b64_decode(key_b64);
  const auto signature = b64_decode(*signature_b64);
  if (!key || key->size() != kEd25519KeyBytes) return fail(kUpdateNoKeyText);
  // The lengths are settled before any verification runs, and the digest must have its 64 hex
  // digits even when the signature is good.
  if (!signature || signature->size() != kEd25519SignatureBytes || !is_hex64(*digest) ||
      !ed25519_verify(*key, *signature, signed_bytes(*entry))) {
    return fail(kUpdateBadSignatureText);
  }
  const std::string version = entry_version(*entry);
  if (version.empty() || compare_versions(version, app_version) <= 0) return fail(kUpdateNotNewerText);
  if (!url.empty()) {
    // An entry without a `url` text compares unequal as well, so it is refused whenever the caller
    // gives an address.
    if (entry_text(entry, "url") != std::string(url)) return fail(kUpdateUrlMismatchText);
  }
  return lower(*digest);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& file) {
  // A FIFO or a device under a package's name is no package, and must not hold the command.
  const auto opened = open_regular_file(file);
  if (!opened.file) return fail(std::string(kUpdateUnreadablePrefix) + opened.error_text());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(std::string(kUpdateUnreadablePrefix) + "SHA-256 不可用");
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(opened.file->fd(), buf.data(), buf.size());
    // A signal may interrupt the read before any byte arrives; trying again loses nothing, since
    // the hash has taken only whole finished reads.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(kUpdateUnreadablePrefix) + "读取文件失败");
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 is written as "a7".
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

Status check_update_file(const std::filesystem::path& file, std::string_view sha256) {
  const auto got = file_sha256_hex(file);
  if (!got) return fail(got.error());
  // The computed digest is lower case by construction, so only the expected one needs folding.
  if (*got != lower(std::string(sha256))) return fail(kUpdateChecksumText);
  return done();
}

}  // namespace mirevol
