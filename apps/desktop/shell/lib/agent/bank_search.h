// Question banks in public GitHub repositories: a repository search ranked for question banks,
// and the download of a repository's likely bank files (JSON or CSV) into the application data
// folder. Every request takes the shell's one fetch road (util/http_fetch.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirevol {

inline constexpr char kSearchAbroadOffText[] =
    "题库搜索会访问境外站点（GitHub），当前已关闭。需要代理时请勾选「允许访问境外站点」，或直接在「学习资料」粘贴本地题库文本。";
inline constexpr char kRepoAbroadOffText[] =
    "抓取题库会访问境外站点（GitHub），当前已关闭。请勾选「允许访问境外站点」并配置代理后重试。";
inline constexpr char kHttpGetFailedText[] = "网络请求失败，请检查网络后重试";
inline constexpr char kEmptyTopicText[] = "请先填写学习主题，再搜索题库";
inline constexpr char kNoHitsText[] = "没有搜到公开题库，请换个主题词，或直接在「学习资料」里填写网址";
inline constexpr char kEmptyRepoText[] = "仓库名为空";
inline constexpr char kBadRepoText[] = "仓库名不合法";
inline constexpr char kNoTreeText[] = "读取仓库目录失败";
inline constexpr char kTreeNotJsonText[] = "读取仓库目录失败：GitHub 的应答不是有效的 JSON";
inline constexpr char kHttpGetTooLargeText[] = "应答超过大小上限，已停止下载";
inline constexpr char kNoBankFilesText[] =
    "这个仓库里没有可直接读取的题库数据（json/csv），换一个仓库，或在「学习资料」里粘贴题库文本";
inline constexpr char kNoDownloadsText[] = "题库文件下载失败，请换一个仓库或稍后重试";

inline constexpr size_t kMaxHits = 12;
inline constexpr size_t kMaxBankFiles = 6;
inline constexpr uint64_t kMaxBankFileBytes = 400000;
// GitHub's API answers (a search page, a tree listing) are held to this much.
inline constexpr uint64_t kMaxApiAnswerBytes = uint64_t(64) << 20;

// Where the requests go: GitHub's REST API and raw-content host, or the addresses in
// MIREVOL_GITHUB_API and MIREVOL_GITHUB_RAW when set (tests point them at a loopback server).
struct GithubHosts {
  std::string api;
  std::string raw;
  static GithubHosts from_environment();
};

// Percent-encoding of every UTF-8 byte but ASCII letters, digits and "-._~".
std::string urlenc(std::string_view text);

// The body as UTF-8 text (ill-formed bytes replaced), or kHttpGetFailedText; a body that grows
// past `max_body` bytes stops the transfer (curl is killed) and gives kHttpGetTooLargeText.
// GitHub's JSON type is asked for, 25 s for the whole request; no --fail: an HTTP error page is
// a body too.
Result<std::string> http_get(std::string_view url, uint64_t max_body = kMaxApiAnswerBytes);

// The ranking of one repository for a question-bank search.
int bank_score(uint64_t stars, std::string_view description, std::string_view pushed_at, uint64_t size_kb);

// owner/name of [A-Za-z0-9_.-], neither part "." or "..": the only form that is put into an
// address or a folder name.
bool valid_full_name(std::string_view full_name);

struct BankFileCandidate {
  std::string path;
  int32_t priority;  // lower is better
  uint64_t size;
};

// The files of a tree listing worth downloading, best first, at most kMaxBankFiles.
std::vector<BankFileCandidate> pick_bank_files(const nlohmann::json& tree);

// The BankSearchHit objects for a topic, best first.
Result<nlohmann::json> search_banks(std::string_view topic, const GithubHosts& hosts);

// The saved files' paths, below <data_dir>/mirevol-agent/repos/<owner>_<name>.
Result<nlohmann::json> repo_files(const Result<std::filesystem::path>& data_dir, std::string_view full_name,
                                  const GithubHosts& hosts);

}  // namespace mirevol
