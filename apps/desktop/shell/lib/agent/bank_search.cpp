/*
 * Finds GitHub repositories that may hold question banks and saves their data files to disk.
 * search_banks runs two queries, drops repeats and ranks the hits with bank_score; repo_files
 * lists one repository's tree, lets pick_bank_files choose from it and writes the downloads. The
 * two are separate calls linked only by the repository's full name, which a hit carries as `id`.
 * All requests go through http_get, and no results are kept between calls.
 */
#include "agent/bank_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <system_error>

#include "store/atomic_file.h"
#include "util/http_fetch.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace mirevol {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr char kDefaultApi[] = "https://api.github.com";
constexpr char kDefaultRaw[] = "https://raw.githubusercontent.com";
constexpr uint64_t kStarCap = 20000;
// A repository without stars has no logarithm term; this keeps it below every starred one,
// whose lowest score is -8, while its other features still order it among its kind.
constexpr double kNoStarsScore = -100;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset. Trailing slashes go because callers append
  // paths that begin with "/", which would otherwise give a double slash.
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

uint64_t unsigned_of(const json& obj, const char* key) {
  const auto it = obj.find(key);
  // A negative number, a fraction or a missing member reads as 0. For a star count that means "no
  // stars", and for a file size it makes pick_bank_files skip the entry.
  return it != obj.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::string text_of(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

json hit_of(const json& repo, const std::string& full_name) {
  const uint64_t stars = unsigned_of(repo, "stargazers_count");
  const std::string pushed = text_of(repo, "pushed_at");
  const std::string desc = text_of(repo, "description");
  const auto name = repo.find("name");
  // The first seven characters of an ISO timestamp are its year and month; a shorter or missing
  // text is taken as it is.
  const std::string updated = pushed.substr(0, std::min<size_t>(7, pushed.size()));
  // nlohmann's objects keep their keys sorted: the members go out in sorted order.
  return json{
      {"desc", desc},
      {"id", full_name},
      {"name", name != repo.end() && name->is_string() ? name->get<std::string>() : full_name},
      {"reason", "★" + std::to_string(stars) + " · " + updated + " 更新"},
      {"score", bank_score(stars, desc, pushed, unsigned_of(repo, "size"))},
      {"stars", stars},
      {"updated", updated},
      {"url", text_of(repo, "html_url")},
  };
}

std::string last_segment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

GithubHosts GithubHosts::from_environment() {
  return {env_or("MIREVOL_GITHUB_API", kDefaultApi), env_or("MIREVOL_GITHUB_RAW", kDefaultRaw)};
}

std::string urlenc(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast, a byte above 127 could be negative where char is signed, and the shift
    // below would index outside kHex. "题" becomes "%E9%A2%98", and "/" is escaped as well.
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Result<std::string> http_get(std::string_view url, uint64_t max_body) {
  auto body = http_fetch({.url = std::string(url),
                          .max_seconds = 25,
                          .fail_on_status = false,
                          .headers = {"Accept: application/vnd.github+json"},
                          .max_body = max_body},
                         {.failed = kHttpGetFailedText, .too_large = kHttpGetTooLargeText});
  if (!body) return fail(body.error());
  return to_utf8_lossy(*body);
}

int bank_score(uint64_t stars, std::string_view description, std::string_view pushed_at, uint64_t size_kb) {
  // Zero stars needs its own branch because log10(0) is minus infinity. The cap limits this term
  // to about 51.6, so huge projects do not drown out the other features. For example, 1000 stars,
  // a description with "exam", 600 KB and no recency bonus give 36 + 18 + 5 = 59.
  double score = stars == 0 ? kNoStarsScore : 12 * std::log10(double(std::min(stars, kStarCap)));
  const std::string lower = ascii_lower(description);
  // The bonus is given once however many words match. The Chinese words are sought in the
  // unchanged text, since lowering affects ASCII letters only.
  if (contains(description, "题库") || contains(description, "试题") || contains(lower, "question") ||
      contains(lower, "exam")) {
    score += 18;
  }
  if (pushed_at.starts_with("2026")) {
    score += 14;
  } else if (pushed_at.starts_with("2025")) {
    score += 8;
  }
  if (size_kb > 2000) {
    score += 8;
  } else if (size_kb > 500) {
    score += 5;
  } else if (size_kb > 100) {
    score += 2;
  }
  // Three stars give about 5.7 from the logarithm, so this brings them to -2 after rounding, if no
  // other feature adds to it.
  if (stars < 5) score -= 8;
  return int(std::round(score));  // halves away from zero
}

bool valid_full_name(std::string_view full_name) {
  static const std::regex kForm("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$");
  // The character classes exclude "/", so a match has exactly one slash and the split below is
  // complete.
  if (!std::regex_match(full_name.begin(), full_name.end(), kForm)) return false;
  const auto slash = full_name.find('/');
  for (const auto part : {full_name.substr(0, slash), full_name.substr(slash + 1)}) {
    // Dots are allowed characters, so "a/.." passes the pattern; as a path segment it would climb
    // out of the repository's address.
    if (part == "." || part == "..") return false;
  }
  return true;
}

std::vector<BankFileCandidate> pick_bank_files(const json& tree) {
  std::vector<BankFileCandidate> out;
  for (const auto& item : tree) {
    if (!item.is_object()) continue;
    const std::string path = text_of(item, "path");
    const uint64_t size = unsigned_of(item, "size");
    const auto type = item.find("type");
    // In a Git tree a "blob" is a file, while folders and submodules have other types. Empty files
    // and those above the download bound are dropped here, before they cost a request.
    if (type == item.end() || *type != "blob" || path.empty() || size < 1 || size > kMaxBankFileBytes) continue;
    if (contains(path, "node_modules") || contains(path, "/.git")) continue;
    const std::string lower = ascii_lower(path);
    const auto dot = lower.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : lower.substr(dot + 1);
    int32_t priority;
    if (ext == "json") {
      priority = 0;
    } else if (ext == "csv") {
      priority = 1;
    } else {
      continue;
    }
    // Lower numbers sort first, and four is more than the gap between the formats: "data/a.csv"
    // gets 1 - 4 = -3 and goes ahead of "a.json" at 0. The whole path is searched, so a folder's
    // name counts too.
    if (contains(lower, "题库") || contains(lower, "question") || contains(lower, "bank") || contains(lower, "data")) {
      priority -= 4;
    }
    out.push_back({path, priority, size});
  }
  // Sorting must precede the cut to kMaxBankFiles, or the best files could be lost. Within one
  // priority larger files lead, and equal ones keep the tree's order.
  std::stable_sort(out.begin(), out.end(), [](const BankFileCandidate& a, const BankFileCandidate& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.size > b.size;
  });
  if (out.size() > kMaxBankFiles) out.resize(kMaxBankFiles);
  return out;
}

Result<json> search_banks(std::string_view topic, const GithubHosts& hosts) {
  const std::string t(trim_white_space(topic));
  if (t.empty()) return fail(kEmptyTopicText);
  json hits = json::array();
  std::set<std::string> seen;
  for (const std::string& query : {t + " 题库", t + " question bank"}) {
    auto body = http_get(hosts.api + "/search/repositories?q=" + urlenc(query) + "&sort=stars&order=desc&per_page=10");
    // A failed or unreadable reply skips only its own query, so the other can still supply hits.
    // When both fail, the caller gets the same text as for a search without results.
    if (!body) continue;
    const auto doc = try_parse_json_bounded(*body);
    if (!doc || !doc->is_object()) continue;
    const auto items = doc->find("items");
    if (items == doc->end() || !items->is_array()) continue;
    for (const auto& repo : *items) {
      if (!repo.is_object()) continue;
      const std::string full_name = text_of(repo, "full_name");
      // insert() reports whether the name is new, so a repository found by both queries is listed
      // once, from the first reply that had it.
      if (full_name.empty() || !seen.insert(full_name).second) continue;
      hits.push_back(hit_of(repo, full_name));
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const json& a, const json& b) {
    return a.value("score", 0) > b.value("score", 0);
  });
  if (hits.size() > kMaxHits) hits.erase(hits.begin() + kMaxHits, hits.end());
  if (hits.empty()) return fail(kNoHitsText);
  return hits;
}

Result<json> repo_files(const Result<fs::path>& data_dir, std::string_view full_name, const GithubHosts& hosts) {
  const std::string name(trim_white_space(full_name));
  if (name.empty()) return fail(kEmptyRepoText);
  // The name goes into addresses and a folder name: only the plain owner/name form may.
  if (!valid_full_name(name)) return fail(kBadRepoText);
  auto body = http_get(hosts.api + "/repos/" + name + "/git/trees/HEAD?recursive=1");
  if (!body) return fail(body.error());
  const auto parsed = try_parse_json_bounded(*body);
  if (!parsed) return fail(kTreeNotJsonText);
  const json& doc = *parsed;
  const auto tree = doc.is_object() ? doc.find("tree") : doc.end();
  if (!doc.is_object() || tree == doc.end() || !tree->is_array()) return fail(kNoTreeText);
  const auto picked = pick_bank_files(*tree);
  if (picked.empty()) return fail(kNoBankFilesText);
  // The data folder's failure is held back until there is something to save, so problems with the
  // name or the repository are reported first.
  if (!data_dir) return fail(data_dir.error());
  std::string folder_name = name;
  std::replace(folder_name.begin(), folder_name.end(), '/', '_');
  const fs::path folder = *data_dir / "mirevol-agent" / "repos" / folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  json saved = json::array();
  for (const auto& file : picked) {
    auto text = http_get(hosts.raw + "/" + name + "/HEAD/" + urlenc(file.path), kMaxBankFileBytes);
    // A failed download is skipped, but a failed write ends the call, even if earlier files were
    // already saved.
    if (!text) continue;
    // The segment follows a running number, so even ".." names a plain file in the folder.
    const fs::path target = folder / (std::to_string(saved.size()) + "-" + last_segment(file.path));
    if (auto wrote = store::write_atomic(target, *text); !wrote) return fail(wrote.error());
    saved.push_back(target.string());
  }
  if (saved.empty()) return fail(kNoDownloadsText);
  return saved;
}

}  // namespace mirevol
