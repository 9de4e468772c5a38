// The learning-library package "plexa-pack/v1": a folder <slug>-<version> holding
// manifest.json, content/library.json, source/library.md and resources/images/, plus a
// stored ZIP of that folder beside it. The writer seals the package; the reader loads a
// folder or a ZIP into memory for verification and bundling, leaving stored ZIP entries in
// the archive instead of copying them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "archive/zip.h"
#include "library/package_meta.h"

namespace la {

inline constexpr std::string_view kPackFormat = "plexa-pack/v1";

// One figure on its way into a package.
struct PackageResource {
  std::string path;  // "resources/images/<relative name>"
  std::string data;
  std::string_view mime;
};

// The bytes of one file of a loaded package. They lie in a buffer shared with other files
// (the archive a stored ZIP entry sits in, or one block holding a whole folder), and every
// copy keeps that buffer alive: the bytes stay valid as long as any copy of the file does,
// whatever becomes of the package it came from. Keeping a small file keeps its whole buffer.
class PackageFile {
 public:
  PackageFile() = default;
  // Takes the bytes over; implicit, since a file that owns its bytes has nothing to outlive.
  PackageFile(std::string bytes);
  // Bytes that lie inside what `owner` keeps alive.
  PackageFile(std::shared_ptr<const void> owner, std::string_view bytes)
      : owner_(std::move(owner)), bytes_(bytes), size_(bytes.size()) {}
  // Bytes whose SHA-256 was taken as they were read.
  PackageFile(std::string bytes, const std::array<std::uint8_t, 32>& sha256);
  // Only the size and SHA-256 of a file hashed as it was read: view() is empty.
  static PackageFile digest_only(std::size_t size, const std::array<std::uint8_t, 32>& sha256);

  std::string_view view() const { return bytes_; }
  std::size_t size() const { return size_; }
  bool has_bytes() const { return bytes_.size() == size_; }
  // Lowercase hexadecimal: the digest taken while reading, or else that of the bytes.
  std::string sha256_hex() const;
  bool operator==(const PackageFile& other) const;

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
  std::size_t size_ = 0;
  std::optional<std::array<std::uint8_t, 32>> sha256_;
};

// A package held in memory whole. Copies share the file bytes.
struct LoadedPackage {
  std::string root_name;               // folder name, or the ZIP's single top-level folder
  std::string source_path;             // the path as given, as text
  std::vector<std::string> top_level;  // ZIP only: distinct first name components, sorted
  std::map<std::string, PackageFile> files;  // package-relative path → bytes
  bool is_zip = false;
  bool single_root = false;  // ZIP whose every entry lies under its one top-level folder
};

struct WrittenPackage {
  std::filesystem::path root;  // the package folder
  std::filesystem::path zip;   // the ZIP beside it
  JsonValue counts;
  std::size_t resources = 0;
};

// The slug and version rules of the manifest; the writer applies them before the two name a
// folder, so a package can never be placed outside its output folder.
bool valid_slug(std::string_view slug);
// "x.y.z": exactly three dot-separated parts of ASCII digits. Collections follow it too.
bool valid_version(std::string_view version);
// The other manifest members with a fixed form, as verification reads them: "YYYY-MM-DD" with
// month 1..12 and day 1..31; "zh" or "zh-CN"; one of the rights and of the licences allowed.
bool valid_manifest_date(std::string_view date);
bool valid_manifest_language(std::string_view language);
bool valid_manifest_rights(std::string_view rights);
bool valid_manifest_license(std::string_view license);

// Seals the library into <out_dir>/<slug>-<version> and <slug>-<version>.zip. Fails with
// LA012 on a slug or version that breaks the manifest rules, LA015 when a package of the same
// name holds different content and force is off, LA013 on file-system failures, LA010 when
// the ZIP cannot be encoded.
AgentResult<WrittenPackage> write_package(const std::filesystem::path& out_dir,
                                          const PackageMeta& meta, const JsonValue& library,
                                          std::string_view markdown,
                                          const std::filesystem::path& figures_dir, bool force);

// What read_package keeps of a folder's files. `digests` is for verification: every file is
// hashed as it is read in blocks, several side by side (Sha256Lanes), and only manifest.json,
// content/library.json and ".svg" files keep their bytes, the ones whose text is checked;
// the others keep their size and digest. A ZIP is loaded whole either way.
enum class PackageRead { whole, digests };

// Loads a package folder or (any other file) a package ZIP. A folder yields only its regular
// files: symbolic links inside it are not followed, so nothing outside the package is read.
// Fails with LA004 (nothing at the path), LA013 (unreadable file) or LA010 (not a ZIP).
AgentResult<LoadedPackage> read_package(const std::filesystem::path& path, PackageRead keep = PackageRead::whole);

// MIME type of a lower-case extension without the dot; nothing for any other text.
std::optional<std::string_view> mime_for_path(std::string_view ext);

// A copy in which every string beginning with "images/" begins with "resources/images/".
JsonValue rebase_image_refs(const JsonValue& value);
// The text with its first "images/" replaced by "resources/images/".
std::string rebase_image_path(std::string_view path);

// "{chapters} 章 / {sections} 节 / {questions} 题", each truncated, 0 when not a number.
std::string counts_summary(const JsonValue& counts);

// The first name component of each entry, in entry order, leaving out empty ones.
std::vector<std::string> zip_roots(const std::vector<ZipEntry>& entries);
// zip_roots without repeats, in byte order: the top-level names callers compare.
std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntry>& entries);
std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntryView>& entries);
std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntryPlace>& entries);

}  // namespace la
