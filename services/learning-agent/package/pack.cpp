#include "package/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/hash.h"
#include "library/library_counts.h"
#include "base/files.h"
#include "base/util.h"

namespace la {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kContentPath = "content/library.json";
constexpr std::string_view kImagesPrefix = "resources/images/";

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text must be a decimal number: sign, digits with an optional fraction, optional
// exponent. A general number parser would also take blanks, hex, "inf" and "nan".
std::optional<double> decimal_number(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // from_chars takes no leading "+" and ignores the locale, unlike strtod.
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  // An exponent out of range has no JSON form; the member is left out rather than written
  // as null or as a wrong value.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// True when the file, links resolved, lies inside the folder: a link in the figure folder
// must not carry a file from elsewhere on the machine into a package meant for exchange.
bool resolves_inside(const fs::path& file, const fs::path& canonical_dir) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  auto [dir_end, real_it] = std::mismatch(canonical_dir.begin(), canonical_dir.end(), real.begin(), real.end());
  return dir_end == canonical_dir.end() && real_it != real.end();
}

// The figures the render stage left behind that a package may carry, sorted by path.
std::vector<PackageResource> collect_resources(const fs::path& figures_dir) {
  std::vector<PackageResource> out;
  std::error_code ec;
  const fs::path dir = fs::canonical(figures_dir, ec);
  if (ec) return out;
  for (const auto& [file, rel] : list_files(dir)) {
    if (!resolves_inside(file, dir)) continue;
    std::string ext = dot_extension(file.filename());
    if (ext.size() < 2) continue;
    std::optional<std::string_view> mime = mime_for_path(std::string_view(ext).substr(1));
    if (!mime) continue;
    auto data = read_file(file, {.regular_only = true});
    if (!data) continue;
    out.push_back({std::string(kImagesPrefix) + rel, std::move(*data), *mime});
  }
  std::sort(out.begin(), out.end(),
            [](const PackageResource& a, const PackageResource& b) { return a.path < b.path; });
  return out;
}

// The fingerprint sealed into an existing package, when its manifest can be read at all.
std::optional<std::string> existing_fingerprint(const fs::path& target) {
  auto text = read_file(target / "manifest.json", {.regular_only = true});
  if (!text) return std::nullopt;
  auto manifest = json_parse(*text);
  if (!manifest) return std::nullopt;
  const JsonValue* content = json_get(*manifest, "content");
  return content ? json_as_str(json_get(*content, "fingerprint")) : std::nullopt;
}

JsonValue build_manifest(const PackageMeta& meta, const JsonValue& counts,
                         const std::string& content_text, const std::string& fingerprint,
                         const std::vector<PackageResource>& resources) {
  JsonValue m = JsonValue::object();
  json_set(m, "format", kPackFormat);
  json_set(m, "slug", meta.slug);
  json_set(m, "version", meta.version);
  json_set(m, "title", meta.title);
  json_set(m, "subject", meta.subject);
  json_set(m, "category", meta.category);
  json_set(m, "rights", meta.rights);
  json_set(m, "license", meta.license);
  json_set(m, "updated", meta.updated);
  json_set(m, "language", meta.language);
  json_set(m, "schema", "plexa/v1");
  JsonValue compat = JsonValue::object();
  json_set(compat, "minAppVersion", meta.min_app_version);
  json_set(m, "compatibility", std::move(compat));
  json_set(m, "counts", counts);

  JsonValue content = JsonValue::object();
  json_set(content, "path", kContentPath);
  json_set(content, "bytes", content_text.size());
  json_set(content, "sha256", sha256_hex(content_text));
  json_set(content, "fingerprint", fingerprint);
  json_set(m, "content", std::move(content));

  JsonValue list = JsonValue::array();
  for (const PackageResource& r : resources) {
    JsonValue e = JsonValue::object();
    json_set(e, "path", r.path);
    json_set(e, "bytes", r.data.size());
    json_set(e, "sha256", sha256_hex(r.data));
    json_set(e, "mime", r.mime);
    list.push(std::move(e));
  }
  json_set(m, "resources", std::move(list));

  JsonValue prov = JsonValue::object();
  json_set(prov, "type", "agent");
  json_set(prov, "generator", meta.generator);
  json_set(prov, "generatorVersion", meta.generator_version);
  json_set(prov, "createdAt", now_iso());
  json_set(m, "provenance", std::move(prov));

  if (!meta.exam.empty()) json_set(m, "exam", meta.exam);
  if (auto year = decimal_number(meta.year)) json_set(m, "year", *year);
  if (!meta.author.empty()) json_set(m, "author", meta.author);
  if (!meta.tags.empty()) {
    JsonValue tags = JsonValue::array();
    for (const std::string& t : meta.tags) tags.push(t);
    json_set(m, "tags", std::move(tags));
  }
  if (!meta.description.empty()) json_set(m, "description", meta.description);
  return m;
}

// Fills the temporary folder; the manifest goes last so a half-written folder never looks
// like a sealed package.
AgentStatus fill_folder(const fs::path& dir, const std::string& content_text,
                        const std::vector<PackageResource>& resources, std::string_view markdown,
                        const std::string& manifest_text) {
  if (auto s = make_fresh_dir(dir); !s) return s;
  if (auto s = write_file_below(dir, kContentPath, content_text); !s) return s;
  // The figure folder exists even when there is no figure.
  if (auto s = ensure_dir(dir / "resources" / "images"); !s) return s;
  for (const PackageResource& r : resources)
    if (auto s = write_file_below(dir, r.path, r.data); !s) return s;
  if (auto s = write_file_below(dir, "source/library.md", markdown); !s) return s;
  return write_file_below(dir, "manifest.json", manifest_text);
}

// The folder's own name: "pkg/" names pkg, and a path ending in "." or ".." the folder it
// stands for (verifying "." inside a package reads that package's name); a root names nothing.
std::string folder_root_name(const fs::path& path) {
  auto last_name = [](const fs::path& p) {
    std::string last;
    for (const fs::path& part : p) {
      std::string s = path_text(part);
      if (!s.empty()) last = std::move(s);
    }
    return last;
  };
  std::string last = last_name(path);
  if (last == "." || last == "..") {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    last = ec ? std::string() : last_name(absolute.lexically_normal());
  }
  if (last == "/" || last == "." || last == "..") return {};
  return last;
}

struct FolderFile {
  fs::path path;
  std::string rel;
  std::size_t size;  // as listed; the file may have changed by the time it is read
};

// Every regular file below dir, with its "/"-separated relative path. Links are not followed
// and anything that is neither a directory nor a regular file is skipped, so the walk never
// leaves the package and never reads a device or FIFO.
void list_folder(const fs::path& dir, const std::string& prefix, std::vector<FolderFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    std::string rel = prefix + path_text(it->path().filename());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (fs::is_directory(st)) {
      list_folder(it->path(), rel + "/", out);
    } else if (fs::is_regular_file(st)) {
      std::error_code zec;
      const std::uintmax_t size = it->file_size(zec);
      out.push_back({it->path(), std::move(rel), zec ? 0 : static_cast<std::size_t>(size)});
    }
  }
}

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.final();
}

// Verification reads the text of these files; of the others it needs the digest only.
bool keeps_bytes(std::string_view rel) {
  if (rel == "manifest.json" || rel == kContentPath) return true;
  const std::size_t dot = rel.rfind('.');
  return ascii_lower(dot == std::string_view::npos ? rel : rel.substr(dot + 1)) == "svg";
}

// The listed files hashed as they are read: those keeps_bytes names are read whole, straight
// into their own buffer, and hashed there; the others in blocks of kReadBlock, eight files at a
// time in the lanes, so that no file but the kept ones is held whole and no byte is copied on
// its way to the hash. A file that cannot be opened or read, or grows past the read cap, is
// left out, as load_folder leaves it out.
void digest_folder(std::vector<FolderFile>& listed, std::map<std::string, PackageFile>& files) {
  constexpr std::size_t kReadBlock = 64 * 1024;
  struct Slot {
    std::optional<FileReader> file;
    std::size_t index = 0;
    std::uint64_t got = 0;
  };
  Sha256Lanes lanes;
  std::array<Slot, Sha256Lanes::kLanes> slots;
  std::vector<std::optional<PackageFile>> read(listed.size());
  std::string block(kReadBlock, '\0');
  std::size_t next = 0;
  while (true) {
    std::size_t busy = 0;
    for (Slot& slot : slots) {
      while (!slot.file && next < listed.size()) {
        const std::size_t i = next++;
        auto file = FileReader::open(listed[i].path, {.regular_only = true, .follow_links = false});
        if (!file) continue;
        if (keeps_bytes(listed[i].rel)) {
          auto bytes = file->read_all();
          if (!bytes) continue;
          const auto digest = sha256_of(*bytes);
          read[i] = PackageFile(std::move(*bytes), digest);
          continue;
        }
        slot.file.emplace(std::move(*file));
        slot.index = i;
        slot.got = 0;
      }
      if (slot.file) ++busy;
    }
    if (busy == 0) break;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      Slot& slot = slots[k];
      if (!slot.file) continue;
      auto n = slot.file->read_some(block.data(), block.size());
      if (n && *n > 0 && slot.got + *n <= kMaxReadBytes) {
        lanes.update(k, std::string_view(block.data(), *n));
        slot.got += *n;
        continue;
      }
      const auto digest = lanes.final(k);
      if (n && *n == 0) read[slot.index] = PackageFile::digest_only(static_cast<std::size_t>(slot.got), digest);
      slot.file.reset();
    }
  }
  for (std::size_t i = 0; i < listed.size(); ++i)  // in listing order: the later of two names wins
    if (read[i]) files[std::move(listed[i].rel)] = std::move(*read[i]);
}

// The listed files read into one block sized by the listing: one fresh buffer to map in
// ahead (see prefault) instead of one per file, which on virtual machines cost more than
// reading them. A file grown since it was listed gets a buffer of its own; one that cannot
// be opened or read is left out, as before, its room in the block unused. The listed sizes
// are checked against the read cap first: a sparse file can claim any size, and the block
// would be reserved for it.
AgentStatus load_folder(const fs::path& dir, std::map<std::string, PackageFile>& files, PackageRead keep) {
  std::vector<FolderFile> listed;
  list_folder(dir, "", listed);
  std::uint64_t total = 0;
  for (const FolderFile& f : listed) {
    if (f.size > kMaxReadBytes)
      return fail(error_read("读取包失败 " + path_text(f.path), std::make_error_code(std::errc::file_too_large)));
    total += f.size;
  }
  if (total > kMaxReadBytes)
    return fail(error_coded(ErrorCode::IoFailed, "读取包失败 " + path_text(dir) + "：包内文件合计过大（" + read_cap_text() + "）"));
  if (keep == PackageRead::digests) {
    digest_folder(listed, files);
    return ok_status();
  }
  std::string block;
  block.reserve(total);
  prefault(block.data(), total);
  block.resize(total);

  struct Placed {
    std::string rel;
    std::size_t at = 0, size = 0;
    std::optional<std::string> own;  // set when the file did not fit the block
  };
  std::vector<Placed> placed;
  std::size_t used = 0;
  for (FolderFile& f : listed) {
    auto file = FileReader::open(f.path, {.regular_only = true, .follow_links = false});
    if (!file) continue;
    if (file->size() <= total - used) {
      auto got = file->read_into(block.data() + used);
      if (!got) continue;
      placed.push_back({std::move(f.rel), used, *got, std::nullopt});
      used += *got;
    } else if (auto data = file->read_all()) {
      placed.push_back({std::move(f.rel), 0, 0, std::move(*data)});
    }
  }
  // The views are taken only now that the block has its final place.
  auto owner = std::make_shared<const std::string>(std::move(block));
  for (Placed& p : placed)  // in listing order, so of two names that map to one key the later wins
    files[std::move(p.rel)] = p.own ? PackageFile(std::move(*p.own))
                                    : PackageFile(owner, std::string_view(*owner).substr(p.at, p.size));
  return ok_status();
}

std::string first_component(std::string_view name) { return std::string(name.substr(0, name.find('/'))); }

// For both kinds of ZIP entry, which share only their names.
template <class Entry>
std::vector<std::string> roots_in_order(const std::vector<Entry>& entries) {
  std::vector<std::string> roots;
  for (const Entry& e : entries) {
    std::string first = first_component(e.name);
    if (!first.empty()) roots.push_back(std::move(first));
  }
  return roots;
}

template <class Entry>
std::vector<std::string> distinct_roots(const std::vector<Entry>& entries) {
  std::vector<std::string> roots = roots_in_order(entries);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace

PackageFile::PackageFile(std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  bytes_ = *owned;  // the text lives in the shared block and never moves, short or long
  size_ = bytes_.size();
  owner_ = std::move(owned);
}

PackageFile::PackageFile(std::string bytes, const std::array<std::uint8_t, 32>& sha256)
    : PackageFile(std::move(bytes)) {
  sha256_ = sha256;
}

PackageFile PackageFile::digest_only(std::size_t size, const std::array<std::uint8_t, 32>& sha256) {
  PackageFile f;
  f.size_ = size;
  f.sha256_ = sha256;
  return f;
}

std::string PackageFile::sha256_hex() const { return sha256_ ? to_hex(*sha256_) : la::sha256_hex(bytes_); }

bool PackageFile::operator==(const PackageFile& other) const {
  if (has_bytes() && other.has_bytes()) return bytes_ == other.bytes_;
  return size_ == other.size_ && sha256_hex() == other.sha256_hex();
}

bool valid_slug(std::string_view slug) {
  if (slug.size() < 2 || slug.size() > 63 || !is_lower_alnum(slug[0])) return false;
  return std::all_of(slug.begin(), slug.end(), [](char c) { return is_lower_alnum(c) || c == '-'; });
}

bool valid_version(std::string_view version) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

bool valid_manifest_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && !is_digit(s[i])) return false;
  int month = (s[5] - '0') * 10 + (s[6] - '0');
  int day = (s[8] - '0') * 10 + (s[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool valid_manifest_language(std::string_view s) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (s.size() == 2) return lower(s[0]) && lower(s[1]);
  return s.size() == 5 && lower(s[0]) && lower(s[1]) && s[2] == '-' && upper(s[3]) && upper(s[4]);
}

bool valid_manifest_rights(std::string_view rights) {
  static constexpr std::array<std::string_view, 3> kRights{"original", "authorized", "public"};
  return std::find(kRights.begin(), kRights.end(), rights) != kRights.end();
}

bool valid_manifest_license(std::string_view license) {
  static constexpr std::array<std::string_view, 6> kLicenses{"CC0-1.0",      "CC-BY-4.0",       "CC-BY-SA-4.0",
                                                             "CC-BY-NC-4.0", "CC-BY-NC-SA-4.0", "All-Rights-Reserved"};
  return std::find(kLicenses.begin(), kLicenses.end(), license) != kLicenses.end();
}

std::optional<std::string_view> mime_for_path(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "bmp") return "image/bmp";
  return std::nullopt;
}

std::string rebase_image_path(std::string_view path) {
  std::string out(path);
  std::size_t at = out.find("images/");
  if (at != std::string::npos) out.replace(at, 7, kImagesPrefix);
  return out;
}

JsonValue rebase_image_refs(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::String: {
      const std::string_view s = value.as_string();
      return s.starts_with("images/") ? JsonValue("resources/" + std::string(s)) : value;
    }
    case JsonValue::Kind::Array: {
      JsonArray out;
      out.reserve(value.as_array().size());
      for (const JsonValue& v : value.as_array()) out.push_back(rebase_image_refs(v));
      return JsonValue(std::move(out));
    }
    case JsonValue::Kind::Object: {
      JsonObject out;
      out.reserve(value.as_object().size());
      for (const JsonMember& m : value.as_object()) out.push_back({m.key, rebase_image_refs(m.value)});
      return JsonValue(std::move(out));
    }
    default:
      return value;
  }
}

std::string counts_summary(const JsonValue& counts) {
  auto count = [&](std::string_view key) {
    const JsonValue* v = json_get(counts, key);
    std::string out;
    // Adding 0.0 turns the -0 that trunc gives for -0.5 into 0.
    json_write_number(out, v && v->is_number() ? std::trunc(v->as_number()) + 0.0 : 0.0);
    return out;
  };
  return count("chapters") + " 章 / " + count("sections") + " 节 / " + count("questions") + " 题";
}

std::vector<std::string> zip_roots(const std::vector<ZipEntry>& entries) { return roots_in_order(entries); }

std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntry>& entries) { return distinct_roots(entries); }

std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntryView>& entries) {
  return distinct_roots(entries);
}

std::vector<std::string> distinct_zip_roots(const std::vector<ZipEntryPlace>& entries) {
  return distinct_roots(entries);
}

AgentResult<WrittenPackage> write_package(const fs::path& out_dir, const PackageMeta& meta,
                                          const JsonValue& library, std::string_view markdown,
                                          const fs::path& figures_dir, bool force) {
  // The slug and version become a folder name next to which old content is removed; a
  // value such as "../x" must never get that far.
  if (!valid_slug(meta.slug))
    return fail(error_coded(ErrorCode::Usage, "学习库 slug 不合法：" + meta.slug +
                                         "（必须为 2–63 位小写字母/数字/连字符）"));
  if (!valid_version(meta.version))
    return fail(error_coded(ErrorCode::Usage, "学习库版本不合法：" + meta.version + "（必须为 x.y.z）"));
  if (auto s = ensure_dir(out_dir); !s) return fail(std::move(s).error());

  const std::string name = meta.slug + "-" + meta.version;
  const fs::path target = out_dir / name;

  const JsonValue rebased = rebase_image_refs(library);
  const std::string content_text = json_to_string_pretty(rebased) + "\n";
  const std::string fingerprint = content_fingerprint(rebased);
  std::vector<PackageResource> resources = collect_resources(figures_dir);
  JsonValue counts = library_counts(rebased, resources.size());

  if (!force) {
    std::optional<std::string> old = existing_fingerprint(target);
    if (old && *old != fingerprint)
      return fail(error_new(ErrorCode::AlreadyExists, "已存在同 slug+version 但内容不同的学习库：" + name,
                            "提升 --version（如 1.0.1）或加 --force 覆盖"));
  }

  const std::string manifest_text =
      json_to_string_pretty(build_manifest(meta, counts, content_text, fingerprint, resources)) + "\n";

  const fs::path tmp = out_dir / ("." + name + ".tmp-" + std::to_string(::getpid()));
  remove_path(tmp);
  if (auto s = fill_folder(tmp, content_text, resources, markdown, manifest_text); !s)
    return fail(std::move(s).error());

  remove_path(target);
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return fail(error_io("替换输出目录失败 " + path_text(target), ec));

  const std::size_t resource_count = resources.size();
  std::vector<ZipEntry> entries;
  entries.reserve(resource_count + 3);
  entries.push_back({name + "/manifest.json", manifest_text});
  entries.push_back({name + "/" + std::string(kContentPath), content_text});
  // The folder is written, so the figure bytes can move into the archive instead of copying.
  for (PackageResource& r : resources) entries.push_back({name + "/" + r.path, std::move(r.data)});
  entries.push_back({name + "/source/library.md", std::string(markdown)});
  auto archive = write_zip(entries);
  if (!archive) return fail(error_coded(ErrorCode::PackageInvalid, archive.error()));
  entries.clear();

  const fs::path zip_path = out_dir / (name + ".zip");
  if (auto s = write_file(zip_path, *archive); !s) return fail(std::move(s).error());
  return WrittenPackage{target, zip_path, std::move(counts), resource_count};
}

AgentResult<LoadedPackage> read_package(const fs::path& path, PackageRead keep) {
  LoadedPackage pkg;
  pkg.source_path = path_text(path);
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return fail(error_coded(ErrorCode::PathNotFound, "学习库包不存在：" + pkg.source_path));

  if (fs::is_directory(st)) {
    pkg.root_name = folder_root_name(path);
    AgentStatus loaded = load_folder(path, pkg.files, keep);
    if (!loaded) return fail(std::move(loaded).error());
    return pkg;
  }

  auto bytes = read_file(path, {.regular_only = true});
  if (!bytes) return fail(error_read("读取包失败 " + pkg.source_path, bytes.error()));
  // Stored entries are left in the archive: their files share it and keep it alive. An
  // archive none of whose entries is stored goes when this function returns. For verification,
  // an inflated entry whose text is not checked keeps only its size and digest, so at most one
  // such entry is held at a time.
  auto archive = std::make_shared<const std::string>(std::move(*bytes));
  struct Named {
    std::string name;
    PackageFile file;
  };
  std::vector<Named> entries;
  auto walked = visit_zip_views(*archive, [&](ZipEntryView&& e) {
    const std::size_t slash = e.name.find('/');
    const bool kept = keep == PackageRead::whole || keeps_bytes(e.name) ||
                      (slash != std::string::npos && keeps_bytes(std::string_view(e.name).substr(slash + 1)));
    PackageFile file = !e.deflated ? PackageFile(archive, e.stored)
                       : kept      ? PackageFile(std::move(e.inflated))
                                   : PackageFile::digest_only(e.inflated.size(), sha256_of(e.inflated));
    entries.push_back({std::move(e.name), std::move(file)});
  });
  if (!walked) return fail(error_coded(ErrorCode::PackageInvalid, "无法读取 ZIP：" + walked.error()));

  pkg.is_zip = true;
  pkg.top_level = distinct_roots(entries);
  const bool one_root = pkg.top_level.size() == 1;
  if (one_root) pkg.root_name = pkg.top_level.front();
  const std::string prefix = pkg.root_name + "/";
  bool all_nested = true;
  for (Named& e : entries) {
    if (e.name.find('/') == std::string::npos) all_nested = false;
    std::string key = one_root && e.name.starts_with(prefix) ? e.name.substr(prefix.size()) : e.name;
    // A later entry of the same key wins.
    pkg.files[std::move(key)] = std::move(e.file);
  }
  pkg.single_root = one_root && all_nested;
  return pkg;
}

}  // namespace la
