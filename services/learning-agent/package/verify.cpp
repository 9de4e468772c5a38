/*
 * Checks a loaded package against its own manifest and gathers the outcome as findings in a
 * VerifyReport. A Verifier parses the manifest, then the content document, and recomputes from the
 * content and the file bytes what the manifest declares, such as sizes, digests, counts and the
 * fingerprint. Both parsed documents live in the report and later checks read them through
 * pointers, so the order of calls in run matters. Two sets of paths are collected on the way,
 * those the content mentions and those the manifest registers, and are then compared. Other
 * functions render a report as JSON or text.
 */
#include "package/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "base/hash.h"
#include "library/image_links.h"
#include "library/library_counts.h"
#include "base/util.h"

namespace la {
namespace {

constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kContent = "content/library.json";
// 307200 bytes. A resource of exactly this size passes; one byte more brings the warning W131,
// which fails the package only under strict.
constexpr std::uint64_t kResourceWarnBytes = 300 * 1024;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Passes null through, so lookups can be chained: when "compatibility" is absent, asking for its
// "minAppVersion" gives null too, and the rule that reads it fails in the ordinary way.
const JsonValue* member(const JsonValue* obj, std::string_view key) {
  return obj ? json_get(*obj, key) : nullptr;
}

bool nonempty_string(const JsonValue* v) { return v && v->is_string() && !v->as_string().empty(); }

// A number truncated toward zero; nothing for absence and other kinds.
std::optional<double> truncated(const JsonValue* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return std::trunc(v->as_number()) + 0.0;  // + 0.0 turns -0 into 0
}

// Writes the number as the JSON writer does, so a count in a message has the same form as in the
// manifest.
std::string number_text(double x) {
  std::string out;
  json_write_number(out, x);
  return out;
}

// The parser sees valid UTF-8 only: invalid sequences become U+FFFD first, copying only then.
// A repeated member name fails the parse: the page and other readers take the last of them,
// the checks below the first, so content could pass here that they never show. `standard`
// (strict verification) refuses what the page's JSON.parse refuses, so a package that passes
// it also imports.
// The parser refuses invalid UTF-8 itself, so only a text it refuses needs the check: a
// separate pass over every valid text cost a twentieth of a check.
Result<JsonValue, std::string> parse_lossy(std::string_view bytes, bool standard) {
  const JsonParseOptions options{.reject_duplicate_keys = true, .standard = standard};
  auto parsed = json_parse(bytes, options);
  if (parsed || utf8_valid(bytes)) return parsed;
  return json_parse(utf8_lossy(bytes), options);
}

// "x.y.z" where each part is one or more ASCII digits, no more and no fewer parts.
bool is_triple(const JsonValue* v) { return v && v->is_string() && valid_version(v->as_string()); }

bool valid_date(const JsonValue* v) { return v && v->is_string() && valid_manifest_date(v->as_string()); }

bool valid_language(const JsonValue* v) { return v && v->is_string() && valid_manifest_language(v->as_string()); }

// An absent member or one of another kind is not in the list, so callers need no separate check
// for presence.
bool string_in(const JsonValue* v, std::initializer_list<std::string_view> allowed) {
  if (!v || !v->is_string()) return false;
  return std::find(allowed.begin(), allowed.end(), v->as_string()) != allowed.end();
}

// A ":" after one or more ASCII letters from the start: "https:", "data:", "c:".
bool has_scheme(std::string_view path) {
  std::size_t i = 0;
  while (i < path.size() && is_ascii_letter(path[i])) ++i;
  return i > 0 && i < path.size() && path[i] == ':';
}

// ".." is searched for anywhere, not only as a whole path component, so "resources/a..b.png" is
// refused as well as "resources/../x.png".
bool is_illegal_resource_path(std::string_view path) {
  return has_scheme(path) || !path.starts_with("resources/") ||
         path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos;
}

// Takes the part after "resources/", where "/" is allowed for subfolders: "images/fig-1.png"
// passes, "images/Fig.png" and "_a.png" do not.
bool valid_resource_name(std::string_view name) {
  if (name.empty() || !is_lower_alnum(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_lower_alnum(c) || c == '-' || c == '.' || c == '_' || c == '/';
  });
}


// Unsigned 32-bit decimal parts; empty, non-numeric or too large parts count as 0.
std::array<std::uint32_t, 3> app_version_parts(std::string_view v) {
  // The parts start at zero, so missing ones compare as 0: "1.12" gives {1, 12, 0} and "2.x.5"
  // gives {2, 0, 5}. Text after a third dot is ignored.
  std::array<std::uint32_t, 3> parts{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3 && start <= v.size(); ++i) {
    std::size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t n = 0;
    bool ok = !part.empty();
    for (char c : part) {
      // The bound is tested after each digit, while n is at most ten times the 32-bit maximum plus
      // 9, so the 64-bit value cannot wrap however long the part is.
      if (!is_digit(c) || (n = n * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    parts[i] = ok ? static_cast<std::uint32_t>(n) : 0;
    if (dot == std::string_view::npos) break;
    // After a trailing dot, start equals v.size(); the loop condition admits that, and the empty
    // part counts as 0.
    start = dot + 1;
  }
  return parts;
}

// One run over one package. It keeps references to the package, the options and the report, so all
// three must outlive it. A check adds findings rather than throwing, and one that returns false
// ends the run.
class Verifier {
 public:
  Verifier(const LoadedPackage& pkg, const VerifyOptions& options, VerifyReport& report)
      : pkg_(pkg), options_(options), report_(report) {}

  // Returns after the first check that leaves nothing sensible to look at.
  void run() {
    // The order carries data: parse_manifest sets m_ and check_content_file sets c_, which the
    // checks after them dereference without a test. check_questions fills refs_ and
    // check_resources fills declared_, both before check_references compares them. An early return
    // leaves ok as the report started.
    if (!check_roots()) return;
    check_files();
    if (!parse_manifest()) return;
    check_required();
    check_member_rules();
    check_root_name();
    if (!check_content_file()) return;
    check_schema();
    check_meta();
    check_counts();
    check_fingerprint();
    check_questions();
    check_resources();
    check_references();
    check_unknown_members();
    check_recommended();
    check_provenance();
    check_app_version();
    // Warnings count against the package only under strict; they are listed in the report either
    // way.
    report_.ok = report_.errors.empty() && (!options_.strict || report_.warnings.empty());
  }

 private:
  // The first letter of the code picks the list: "W" goes to the warnings, anything else to the
  // errors. inner carries a second, finer code for question findings, such as E020 under E123.
  void add(std::string_view code, std::string_view path, std::string message,
           std::optional<std::string> inner = std::nullopt) {
    Finding f{std::string(code), std::string(path), std::move(message), std::move(inner)};
    (code.starts_with("W") ? report_.warnings : report_.errors).push_back(std::move(f));
  }

  // top_level is filled for ZIPs only, so a folder passes here. With several roots it is unclear
  // which one holds the manifest, so nothing further is checked.
  bool check_roots() {
    if (pkg_.top_level.size() < 2) return true;
    add("E100", pkg_.source_path, "包内存在多个根目录：" + join_strings(pkg_.top_level, ", "));
    return false;
  }

  void check_files() {
    static constexpr std::array<std::string_view, 4> kTop{"manifest.json", "content", "resources",
                                                          "source"};
    static constexpr std::array<std::string_view, 6> kJunk{".DS_Store", "__MACOSX", "Thumbs.db",
                                                           ".tmp-",     "node_modules/", ".git/"};
    // A folder is its own root. A ZIP counts as rooted only when its entries all lie under one
    // top-level folder.
    const bool rooted = !pkg_.is_zip || pkg_.single_root;
    for (const auto& [path, bytes] : pkg_.files) {
      std::size_t slash = path.find('/');
      if (slash == std::string::npos) {
        // manifest.json itself has no slash, so a path without one is reported only when the
        // archive lacks a common root folder.
        if (!rooted) add("E103", path, "顶层出现文件，学习库包必须只有一个根目录");
      } else if (std::string_view first(path.data(), slash); !one_of(first, kTop)) {
        add("E103", path, "顶层条目 " + std::string(first) + " 不在允许清单内");
      }
      // The names are matched as substrings at any depth, so "resources/images/.DS_Store" is
      // found. The break limits this to one junk finding per file, which may come on top of the
      // one for its top-level name.
      for (std::string_view junk : kJunk) {
        if (path.find(junk) != std::string::npos) {
          add("E103", path, "包含系统垃圾文件或构建产物");
          break;
        }
      }
    }
  }

  bool parse_manifest() {
    auto it = pkg_.files.find(std::string(kManifest));
    if (it == pkg_.files.end()) {
      add("E100", kManifest, "缺少 manifest.json");
      return false;
    }
    // The manifest keeps its bytes even when the package was read with PackageRead::digests, so
    // this view is the whole file.
    const std::string_view bytes = it->second.view();
    // Tested before parsing so that a NUL byte gets its own message instead of a general JSON
    // error.
    if (std::memchr(bytes.data(), '\0', bytes.size())) {
      add("E102", kManifest, "包含 NUL 字节");
      return false;
    }
    auto parsed = parse_lossy(bytes, options_.strict);
    if (!parsed) {
      add("E102", kManifest, "不是合法 JSON：" + parsed.error());
      return false;
    }
    // The value moves into the report first and the pointer is taken afterwards, so m_ refers to
    // the copy that stays alive for the rest of the run.
    report_.manifest = std::move(parsed).value();
    m_ = &*report_.manifest;
    return true;
  }

  void check_required() {
    static constexpr std::array<std::string_view, 16> kRequired{
        "format",   "slug",   "version", "title",   "subject",   "category",   "rights",     "license",
        "updated",  "language", "schema", "counts", "content", "resources", "provenance", "compatibility"};
    for (std::string_view key : kRequired) {
      // An explicit null counts as missing. check_member_rules does not know of this finding, so a
      // missing "slug" yields both E110 and E111.
      const JsonValue* v = json_get(*m_, key);
      if (!v || v->is_null()) add("E110", kManifest, "缺少必填字段 " + std::string(key));
    }
  }

  void check_member_rules() {
    auto rule = [&](bool passes, std::string message) {
      if (!passes) add("E111", kManifest, std::move(message));
    };
    const JsonValue* title = json_get(*m_, "title");
    // Counted in characters, not bytes: a title of 80 Chinese characters takes 240 bytes in UTF-8
    // and still passes. A missing title or one of another kind counts as 0 and fails the range.
    const std::size_t title_chars = title && title->is_string() ? utf8_count(title->as_string()) : 0;
    const JsonValue* slug = json_get(*m_, "slug");
    rule(string_in(json_get(*m_, "format"), {kPackFormat}), "format 必须为 plexa-pack/v1");
    rule(slug && slug->is_string() && valid_slug(slug->as_string()),
         "slug 必须为 2–63 位小写字母/数字/连字符");
    rule(is_triple(json_get(*m_, "version")), "version 必须为 x.y.z");
    rule(title_chars >= 1 && title_chars <= 80, "title 必须为 1–80 字");
    rule(nonempty_string(json_get(*m_, "subject")), "subject 不能为空");
    rule(nonempty_string(json_get(*m_, "category")), "category 不能为空");
    const JsonValue* rights = json_get(*m_, "rights");
    const JsonValue* license = json_get(*m_, "license");
    rule(rights && rights->is_string() && valid_manifest_rights(rights->as_string()),
         "rights 必须为 original / authorized / public");
    rule(license && license->is_string() && valid_manifest_license(license->as_string()), "license 不在白名单");
    rule(valid_date(json_get(*m_, "updated")), "updated 必须为 YYYY-MM-DD");
    rule(valid_language(json_get(*m_, "language")), "language 必须为 zh-CN 形式");
    rule(string_in(json_get(*m_, "schema"), {"plexa/v1", "plexa/v2"}), "schema 必须为 plexa/v1 或 plexa/v2");
    rule(string_in(member(json_get(*m_, "provenance"), "type"), {"agent", "user", "platform"}),
         "provenance.type 必须为 agent / user / platform");
    rule(is_triple(member(json_get(*m_, "compatibility"), "minAppVersion")), "minAppVersion 必须为 x.y.z");
  }

  void check_root_name() {
    const JsonValue* slug = json_get(*m_, "slug");
    const JsonValue* version = json_get(*m_, "version");
    // Without both strings no name can be built; check_member_rules has already reported the
    // member at fault.
    if (!slug || !slug->is_string() || !version || !version->is_string()) return;
    // Slug "algebra" and version "1.0.0" require the root name "algebra-1.0.0". For a ZIP it is
    // the top-level folder inside that counts, not the name of the archive.
    std::string expected = std::string(slug->as_string()) + "-" + std::string(version->as_string());
    if (pkg_.root_name != expected) add("E101", pkg_.root_name, "根目录名应等于 " + expected);
  }

  bool check_content_file() {
    const JsonValue* content = json_get(*m_, "content");
    if (json_text(member(content, "path")) != kContent)
      add("E120", kManifest, "content.path 必须为 content/library.json");
    auto it = pkg_.files.find(std::string(kContent));
    if (it == pkg_.files.end()) {
      add("E120", kContent, "内容文件不存在");
      return false;
    }
    const std::string_view bytes = it->second.view();
    const std::string digest = it->second.sha256_hex();
    // The digest is lowercase hexadecimal and compared as text, so the same digest in capitals
    // does not match. A mismatch is recorded and the run goes on, so the content rules are still
    // checked.
    if (digest != json_text(member(content, "sha256")))
      add("E122", kContent, "sha256 不一致（实际 " + digest.substr(0, 12) + "…）");
    // A size is never negative, so -1 makes an absent or non-numeric "bytes" a mismatch. A
    // declared fraction is cut first: 1024.9 counts as 1024.
    if (truncated(member(content, "bytes")).value_or(-1.0) != static_cast<double>(bytes.size()))
      add("E122", kContent, "bytes 不一致（实际 " + std::to_string(bytes.size()) + "）");
    auto parsed = parse_lossy(bytes, options_.strict);
    if (!parsed) {
      add("E123", kContent, "不是合法 JSON：" + parsed.error());
      return false;
    }
    report_.content = std::move(parsed).value();
    c_ = &*report_.content;
    return true;
  }

  void check_schema() {
    const JsonValue* schema = json_get(*c_, "schema");
    // Another kind of value is shown as its JSON text; it can never equal the manifest's string.
    std::string text = !schema ? std::string() : schema->is_string() ? std::string(schema->as_string()) : json_to_string(*schema);
    // An absent schema leaves text empty and is reported here as unsupported.
    if (text != "plexa/v1" && text != "plexa/v2") add("E121", kContent, "schema 不受支持：" + text);
    const JsonValue* declared = json_get(*m_, "schema");
    // The kinds are compared as well as the text, since a content schema that is not a string was
    // turned into JSON text above and must not be taken as agreeing.
    bool agree = declared && declared->is_string() && (!schema || schema->is_string()) &&
                 declared->as_string() == text;
    if (!agree) add("E112", kManifest, "schema 与 content.schema 不一致");
  }

  void check_meta() {
    static constexpr std::array<std::string_view, 9> kShared{"slug",    "title",   "subject",
                                                             "category", "rights",  "license",
                                                             "version", "updated", "language"};
    const JsonValue* meta = json_get(*c_, "meta");
    for (std::string_view key : kShared) {
      const JsonValue* declared = json_get(*m_, key);
      // A member the manifest lacks is left to check_required. One the manifest has but
      // content/meta lacks is a mismatch.
      if (!declared) continue;
      const JsonValue* actual = member(meta, key);
      if (!actual || !(*actual == *declared)) {
        std::string k(key);
        add("E112", kManifest, k + " 与 content/meta." + k + " 不一致");
      }
    }
  }

  void check_counts() {
    // The counts are taken afresh from the content, so the manifest's figures are compared with
    // what the package really holds.
    const JsonValue counts = library_counts(*c_, 0);
    const JsonValue* declared = json_get(*m_, "counts");
    auto compare = [&](const std::string& label, const JsonValue* group, std::string_view key,
                       double expected) {
      // An absent or non-numeric count never matches, not even an expected 0, and is shown as
      // "undefined". Declaring 12 questions where the content has 11 gives "counts.questions=12，实际
      // 11".
      std::optional<double> given = truncated(member(group, key));
      if (given && *given == expected) return;
      add("E113", kManifest,
          "counts." + label + "=" + (given ? number_text(*given) : "undefined") + "，实际 " +
              number_text(expected));
    };
    // A figure the recount leaves out is taken as 0, so the manifest has to declare 0 for it.
    auto recomputed = [](const JsonValue* group, std::string_view key) {
      return truncated(member(group, key)).value_or(0.0);
    };
    for (std::string_view key : {"chapters", "sections", "questions"})
      compare(std::string(key), declared, key, recomputed(&counts, key));
    const JsonValue* resources = json_get(*m_, "resources");
    // When the manifest has no resource array the expected value is -1, so a declared count of 0
    // is still reported.
    compare("resources", declared, "resources",
            resources && resources->is_array() ? static_cast<double>(resources->as_array().size()) : -1.0);
    const JsonValue* by_type = json_get(counts, "byType");
    for (std::string_view key : {"single", "multiple", "judge", "case", "qa", "essay"})
      compare("byType." + std::string(key), member(declared, "byType"), key, recomputed(by_type, key));
    const JsonValue* knowledge = json_get(counts, "knowledge");
    // The branch follows the content, not the manifest: with a knowledge part its four figures are
    // compared, without one the manifest's "knowledge" has to be null or absent.
    if (knowledge && !knowledge->is_null()) {
      for (std::string_view key : {"plates", "points", "exam", "diagrams"})
        compare("knowledge." + std::string(key), member(declared, "knowledge"), key,
                recomputed(knowledge, key));
    } else if (const JsonValue* k = member(declared, "knowledge"); k && !k->is_null()) {
      add("E113", kManifest, "无知识图谱时 counts.knowledge 应为 null");
    }
  }

  void check_fingerprint() {
    // Computed from the parsed document, while the sha256 above covers the raw bytes of the file.
    const std::string actual = content_fingerprint(*c_);
    if (actual != json_text(member(json_get(*m_, "content"), "fingerprint")))
      add("E124", kContent, "fingerprint 不一致（实际 " + actual.substr(0, 12) + "…）");
  }

  // The question rules, and the references their texts make (collected for later checks).
  void check_questions() {
    // Views into the content document, which the report keeps for as long as the check runs.
    std::unordered_set<std::string_view> seen;
    // Room for 1024 ids up front saves rehashing while a usual library is walked; larger ones
    // still grow the set.
    seen.reserve(1024);
    // Calls fn for each element of an array member. An absent member or one of another kind gives
    // no calls, so the nested walk below needs no checks of its own.
    auto each_array = [](const JsonValue* v, std::string_view key, auto&& fn) {
      const JsonValue* a = member(v, key);
      if (a && a->is_array())
        for (const JsonValue& e : a->as_array()) fn(e);
    };
    each_array(c_, "chapters", [&](const JsonValue& chapter) {
      each_array(&chapter, "sections", [&](const JsonValue& section) {
        each_array(&section, "questions", [&](const JsonValue& q) { check_question(q, seen); });
      });
    });
    each_array(json_get(*c_, "knowledge"), "plates", [&](const JsonValue& plate) {
      if (const JsonValue* d = json_get(plate, "diagram"); d && d->is_string())
        collect_resource_refs(refs_, d->as_string());
    });
  }

  void check_question(const JsonValue& q, std::unordered_set<std::string_view>& seen) {
    // An id that is absent, not a string or empty is treated alike, as an empty view.
    const JsonValue* id_value = json_get(q, "id");
    const std::string_view id_view = id_value && id_value->is_string() ? id_value->as_string() : std::string_view();
    const std::string id(id_view);
    if (id.empty()) {
      // An empty id does not enter seen, so two questions without ids are both reported as lacking
      // one and not as duplicates of each other.
      add("E123", kContent, "题目缺少 id", "E020");
    } else if (!seen.insert(id_view).second) {
      // insert tells whether the id was new, so the first holder of an id passes and each later
      // one is reported.
      add("E123", kContent, "题目 id 重复：" + id, "E050");
    }
    // Either text is enough: a question with only "material" passes. "?" stands in for a missing
    // id in the message.
    if (!nonempty_string(json_get(q, "stem")) && !nonempty_string(json_get(q, "material")))
      add("E123", kContent, "题目缺少题干（" + (id.empty() ? std::string("?") : id) + "）", "E020");
    const std::string type = json_text(q, "type");
    const JsonValue* answer = json_get(q, "answer");
    // A choice question needs at least two options and a non-empty answer array. Types other than
    // single, multiple and judge get no rule of their own here.
    if (type == "single" || type == "multiple") {
      const JsonValue* options = json_get(q, "options");
      if (!options || !options->is_array() || options->as_array().size() < 2)
        add("E123", kContent, "选择题选项不足（" + id + "）", "E021");
      if (!answer || !answer->is_array() || answer->as_array().empty())
        add("E123", kContent, "选择题缺少答案（" + id + "）", "E030");
    } else if (type == "judge") {
      // The size is tested before the first element is read. The one-element array ["正确"] passes;
      // the bare string "正确" or an array of two does not.
      bool ok = answer && answer->is_array() && answer->as_array().size() == 1 &&
                string_in(&answer->as_array()[0], {"正确", "错误"});
      if (!ok) add("E123", kContent, "判断题答案必须为单元素数组 [\"正确\"]/[\"错误\"]（" + id + "）", "E031");
    }
    for (std::string_view key : {"figure", "stem", "analysis", "material"})
      if (const JsonValue* v = json_get(q, key); v && v->is_string()) collect_resource_refs(refs_, v->as_string());
  }

  void check_resources() {
    static constexpr std::array<std::string_view, 6> kMimes{"image/png",  "image/jpeg",    "image/gif",
                                                            "image/webp", "image/svg+xml", "image/bmp"};
    const JsonValue* list = json_get(*m_, "resources");
    // A missing list is reported by check_required. Returning here leaves declared_ empty, so
    // references found in the content then come out as unregistered.
    if (!list || !list->is_array()) return;
    for (const JsonValue& entry : list->as_array()) {
      const std::string path = json_text(entry, "path");
      // Skipping the rest keeps the path out of declared_, and it guarantees the "resources/"
      // prefix that the name check below cuts off.
      if (is_illegal_resource_path(path)) {
        add("E132", path, "资源路径非法（必须相对 resources/，禁止 ..、反斜杠、URL、data:）");
        continue;
      }
      const std::size_t dot = path.rfind('.');
      // Without a dot the whole path serves as the extension, which matches no MIME type and is
      // reported as not allowed.
      const std::string ext = ascii_lower(dot == std::string::npos ? path : path.substr(dot + 1));
      const std::string mime = json_text(entry, "mime");
      if (auto expected = mime_for_path(ext)) {
        if (mime != *expected) add("E133", path, "MIME 与扩展名不符：" + mime + " vs " + ext);
      } else {
        add("E133", path, "扩展名不在白名单：" + ext);
      }
      if (!one_of(std::string_view(mime), kMimes)) add("E133", path, "MIME 不在白名单：" + mime);
      if (!valid_resource_name(std::string_view(path).substr(std::string_view("resources/").size())))
        add("E132", path, "资源文件名必须为 ASCII 小写");
      // Registered before the file is looked up, so a reference to a listed but missing file is
      // reported as missing, not as unregistered.
      declared_.insert(path);

      auto file = pkg_.files.find(path);
      if (file == pkg_.files.end()) {
        add("E130", path, "资源在包内不存在");
        continue;
      }
      const PackageFile& bytes = file->second;
      // size() and sha256_hex() work even for a file that was read for its digest only, so no
      // bytes are needed here.
      if (truncated(json_get(entry, "bytes")).value_or(-1.0) != static_cast<double>(bytes.size()))
        add("E134", path, "bytes 不一致（实际 " + std::to_string(bytes.size()) + "）");
      if (json_text(entry, "sha256") != bytes.sha256_hex()) add("E134", path, "sha256 校验失败");
      // The size shown is rounded down: 310000 bytes is reported as 302KB.
      if (bytes.size() > kResourceWarnBytes)
        add("W131", path, std::to_string(bytes.size() / 1024) + "KB，建议压缩到 300KB 以内");
      // Read with PackageRead::digests, an ".svg" file keeps its bytes.
      if (ext == "svg" && svg_is_unsafe(utf8_lossy(bytes.view())))
        add("E135", path, "SVG 含脚本、事件属性、foreignObject 或外链");
    }
  }

  // Compares both directions. A path the content uses but the manifest does not list is an error;
  // a listed path the content never uses is only the warning W130.
  void check_references() {
    for (const std::string& ref : refs_) {
      if (!declared_.count(ref)) add("E130", ref, "内容引用了未登记的资源");
      else if (!pkg_.files.count(ref)) add("E130", ref, "内容引用的资源文件不存在");
    }
    for (const std::string& path : declared_)
      if (!refs_.count(path)) add("W130", path, "资源已登记但未被任何内容引用");
  }

  void check_unknown_members() {
    static constexpr std::array<std::string_view, 24> kKnown{
        "format",   "slug",     "version",     "title",     "subject",    "category",
        "rights",   "license",  "updated",     "language",  "schema",     "counts",
        "content",  "resources", "provenance", "compatibility", "exam",   "year",
        "author",   "tags",     "description", "publisher", "signature",  "publishedAt"};
    // Valid JSON may be an array or a plain value, and as_object needs an object; the lack of
    // members has been reported by then.
    if (!m_->is_object()) return;
    // Names starting with "x-" are left free for extensions and bring no warning, so they also
    // pass strict verification.
    for (const JsonMember& mem : m_->as_object())
      if (!one_of(std::string_view(mem.key), kKnown) && !mem.key.starts_with("x-"))
        add("W100", kManifest, "未知字段 " + std::string(mem.key) + "，已忽略");
  }

  void check_recommended() {
    // Only presence is asked for: an empty "author" satisfies this check, unlike the members
    // check_provenance needs.
    for (std::string_view key : {"author", "tags", "description"})
      if (!json_get(*m_, key)) add("W101", kManifest, "建议补充 " + std::string(key));
  }

  void check_provenance() {
    const JsonValue* prov = json_get(*m_, "provenance");
    const JsonValue* type = member(prov, "type");
    if (!type || !type->is_string()) return;
    // prov is not null here, because type was found inside it. Both members must be non-empty
    // strings, and one finding covers the pair.
    auto needs = [&](std::string_view a, std::string_view b, const char* message) {
      if (!nonempty_string(json_get(*prov, a)) || !nonempty_string(json_get(*prov, b)))
        add("E110", kManifest, message);
    };
    const std::string_view t = type->as_string();
    // A type outside these three gets no finding here, since check_member_rules has already
    // reported it.
    if (t == "agent") needs("generator", "generatorVersion", "agent 来源必须提供 generator 与 generatorVersion");
    else if (t == "user") needs("exportedAt", "appVersion", "user 来源必须提供 exportedAt 与 appVersion");
    else if (t == "platform") needs("publisher", "publishedAt", "platform 来源必须提供 publisher 与 publishedAt");
  }

  void check_app_version() {
    const std::string min = json_text(member(json_get(*m_, "compatibility"), "minAppVersion"));
    const std::string& app = options_.app_version;
    // Without an app version in the options, or a minimum in the manifest, there is nothing to
    // compare.
    if (min.empty() || app.empty()) return;
    // Arrays compare part by part as numbers, so 1.10.0 is above 1.9.0, which a comparison of the
    // texts would reverse. Equal versions pass.
    if (app_version_parts(min) > app_version_parts(app))
      add("E142", kManifest, "minAppVersion " + min + " 高于当前 App " + app);
  }

  const LoadedPackage& pkg_;
  const VerifyOptions& options_;
  VerifyReport& report_;
  const JsonValue* m_ = nullptr;  // the parsed manifest, owned by the report
  const JsonValue* c_ = nullptr;  // the parsed content document, owned by the report
  // Package paths the content mentions, in "resources/..." form. The set holds a path once however
  // many questions use it, so it yields one finding.
  std::set<std::string> refs_;
  // Paths from the manifest's resource list that passed the path rules, whether or not the file
  // exists.
  std::set<std::string> declared_;
};

}  // namespace

// Adds the package paths a text refers to. A link to "images/a.png" is stored as
// "resources/images/a.png", the form the manifest lists; links of any other form are left out.
void collect_resource_refs(std::set<std::string>& refs, std::string_view text) {
  const std::string_view t = trim(text);
  auto take = [&](std::string_view link) {
    if (link.starts_with("resources/")) refs.insert(std::string(link));
    else if (link.starts_with("images/")) refs.insert(rebase_image_path(link));
  };
  // The whole text is tried as a path first, because a field such as "figure" holds a bare path
  // rather than an image link.
  take(t);
  // The target runs from close + 2 up to but not including end: close 3 and end 17 give the 12
  // characters that start at index 5.
  for_each_image_link(t, [&](std::size_t, std::size_t close, std::size_t end) { take(t.substr(close + 2, end - close - 2)); });
}

// The Verifier holds pointers into report, but it is a temporary that ends with its statement,
// before report is returned.
VerifyReport verify_package(const LoadedPackage& pkg, const VerifyOptions& options) {
  VerifyReport report;
  report.file = pkg.source_path;
  Verifier(pkg, options, report).run();
  return report;
}

// Reads with digests, so large images are hashed without being kept. A package that cannot be
// loaded still gives a report, with the loader's code and message as its only error.
VerifyReport verify_package_path(const std::filesystem::path& path, const VerifyOptions& options) {
  auto pkg = read_package(path, PackageRead::digests);
  if (!pkg) {
    VerifyReport report;
    report.file = path_text(path);
    report.errors.push_back({pkg.error().code, report.file, pkg.error().message, std::nullopt});
    return report;
  }
  return verify_package(*pkg, options);
}

JsonValue finding_to_json(const Finding& finding) {
  JsonValue o = JsonValue::object();
  json_set(o, "code", finding.code);
  json_set(o, "path", finding.path);
  json_set(o, "message", finding.message);
  // "innerCode" appears only on findings that have one, so readers must treat it as optional.
  if (finding.inner_code) json_set(o, "innerCode", *finding.inner_code);
  return o;
}

// Parts the report does not have are left out rather than written as null: when the manifest fails
// to parse, neither "manifest" nor "content" appears. The errors and warnings arrays are written
// even when empty.
JsonValue report_to_json(const VerifyReport& report) {
  auto list = [](const std::vector<Finding>& findings) {
    JsonValue a = JsonValue::array();
    for (const Finding& f : findings) a.push(finding_to_json(f));
    return a;
  };
  JsonValue o = JsonValue::object();
  json_set(o, "ok", report.ok);
  json_set(o, "format", report.format);
  json_set(o, "file", report.file);
  json_set(o, "errors", list(report.errors));
  json_set(o, "warnings", list(report.warnings));
  if (report.manifest) json_set(o, "manifest", *report.manifest);
  if (report.content) json_set(o, "content", *report.content);
  if (!report.packs.empty()) json_set(o, "packs", JsonValue(JsonArray(report.packs.begin(), report.packs.end())));
  if (report.collection) json_set(o, "collection", *report.collection);
  return o;
}

// strict only adds a label to the first line; the verdict comes from report.ok, so pass the same
// setting the verification ran with.
std::string report_to_text(const VerifyReport& report, bool strict) {
  std::string out = (report.ok ? "OK" : "FAIL") + std::string(" 校验") + (strict ? "（strict）" : "") +
                    "：" + report.file + "\n";
  for (const Finding& f : report.errors) out += "  E " + f.code + " " + f.path + " — " + f.message + "\n";
  for (const Finding& f : report.warnings) out += "  W " + f.code + " " + f.path + " — " + f.message + "\n";
  // A manifest that parsed is summarised even when verification failed, so its members may still
  // be missing or of the wrong kind here.
  if (report.manifest) {
    // Missing members print as nothing; another kind prints as its JSON text.
    auto shown = [&](std::string_view key) {
      const JsonValue* v = json_get(*report.manifest, key);
      if (!v || v->is_null()) return std::string();
      return v->is_string() ? std::string(v->as_string()) : json_to_string(*v);
    };
    out += "  " + shown("slug") + " v" + shown("version") + " · " + shown("title") + "\n";
    if (const JsonValue* counts = json_get(*report.manifest, "counts"); counts && !counts->is_null())
      out += "  " + counts_summary(*counts) + "\n";
  }
  if (!report.packs.empty()) out += "  合集包含 " + std::to_string(report.packs.size()) + " 个学习库\n";
  return out;
}

}  // namespace la
