// GitHub bank search: the ranking, the encoding, the choice of files, curl's exact arguments (a
// fake curl on the search path records them), and both commands end to end with the real curl
// against a loopback server standing in for GitHub's API and raw-content host.
#include "agent/bank_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fake_agent.h"
#include "fake_programs.h"
#include "loopback_http.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

using shelltest::HttpAnswer;
using shelltest::LoopbackHttp;
using shelltest::ScopedEnv;

// Binary mode keeps the bytes exactly as written, which matters where a test looks for a
// replacement character or a trailing line feed. A file that cannot be opened yields an empty
// string, so a comparison with non-empty text fails instead of throwing.
std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows walk the steps of each feature. Size adds 8 at 2001, 5 at 600 and 2000, 2 at 101 and
// 500, and nothing at 100. A push in 2026 adds 14, in 2025 adds 8, earlier nothing. A bank word
// adds 18 in either language and any letter case, but "quest" is not one. Stars add 12 times their
// base-ten logarithm, and the rows with 1 and 3 stars lose 8 where 5 stars lose nothing. The sum
// is rounded: 28.73 gives 29.
TEST(BankScore, FeaturesAddUpAsRanked) {
  struct Case {
    uint64_t stars;
    const char* desc;
    const char* pushed;
    uint64_t size;
    int score;
  } cases[] = {
      {20000, "软考题库", "2026-03-01T00:00:00Z", 2001, 92},  // 12 × 4.30103 + 18 + 14 + 8 = 91.6
      {90000, "试题", "2026-01", 5000, 92},                   // stars above the cap count as the cap
      {5, "EXAM PREP", "2025-11-02", 600, 39},                // 8.39 + 18 + 8 + 5
      {3, "EXAM PREP", "2025-11-02", 600, 29},                // 5.73 + 18 + 8 + 5 - 8
      {100, "Question sets", "2024-12-31", 101, 44},          // 24 + 18 + 2
      {100, "", "2025", 500, 34},                             // 24 + 8 + 2
      {100, "", "202", 100, 24},                              // a short date and 100 KB add nothing
      {10, "quest", "2023", 2000, 17},                        // 12 + 5
      {1, "", "", 0, -8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bank_score(c.stars, c.desc, c.pushed, c.size), c.score) << c.stars << " " << c.desc;
  }
}

TEST(BankScore, NoStarsRanksBelowEveryStarredRepository) {
  // The features here are worth 18 + 14 + 8 = 40, while the single-star repository scores 0 - 8 =
  // -8. Counting zero stars as merely adding nothing would put the unstarred one ahead, so the
  // score has to push it below every starred result.
  const int best_unstarred = bank_score(0, "题库 question exam", "2026-12", 1u << 20);
  const int worst_starred = bank_score(1, "", "", 0);
  EXPECT_LT(best_unstarred, worst_starred);
  // Among themselves their features still order them.
  EXPECT_LT(bank_score(0, "", "", 0), best_unstarred);
}

// Encoding works on UTF-8 bytes, not characters, so 题 becomes three escapes. A slash is escaped as
// well, which is why a file in a subfolder is requested as data%2Fbank.json in the repository
// tests below.
TEST(BankSearch, UrlencKeepsOnlyTheUnreservedBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc-._~XYZ09", "abc-._~XYZ09"},
      {"a b/c", "a%20b%2Fc"},
      {"题", "%E9%A2%98"},
      {"a+b&c=d?e#f", "a%2Bb%26c%3Dd%3Fe%23f"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(urlenc(in), out) << in;
}

// The rule is exactly one slash with a non-empty part on both sides, drawn from a small ASCII set.
// A part that is just "." or ".." is refused, while dots inside a longer part, as in "..a/b" or
// "o/.x", are fine.
TEST(BankSearch, OnlyAPlainOwnerAndNameIsAFullName) {
  for (const char* good : {"octo/bank", "a.b_c-d/E.9", "o/.x", "..a/b"}) EXPECT_TRUE(valid_full_name(good)) << good;
  for (const char* bad : {"", "octo", "octo/", "/bank", "a/b/c", "../b", "a/..", "./b", "a/.", "a b/c", "a/b?x=1",
                          "a/b#c", "a\\b/c", "题库/b"}) {
    EXPECT_FALSE(valid_full_name(bad)) << bad;
  }
}

// Builds one entry of a git tree answer. The type can be overridden because a folder entry, type
// "tree", may carry a name such as dir.json that looks like a bank file.
nlohmann::json blob(const std::string& path, uint64_t size, const char* type = "blob") {
  return {{"path", path}, {"size", size}, {"type", type}};
}

// Reduces the candidates to their paths, so one comparison checks both which files were chosen and
// in what order.
std::vector<std::string> paths_of(const std::vector<BankFileCandidate>& picked) {
  std::vector<std::string> out;
  for (const auto& c : picked) out.push_back(c.path);
  return out;
}

TEST(BankFiles, ChoiceByKindAndNameThenSize) {
  using V = std::vector<std::string>;
  // Kind and name come before size: all three files have 10 bytes, yet the bank word lifts
  // data/bank.json to the front, and plain JSON goes ahead of CSV even though b.csv was listed
  // before a.json.
  EXPECT_EQ(paths_of(pick_bank_files({blob("data/bank.json", 10), blob("b.csv", 10), blob("a.json", 10)})),
            (V{"data/bank.json", "a.json", "b.csv"}));
  // Just two of these survive. The size limit includes 400000 and excludes 400001, empty files are
  // dropped, and the extension is matched in any letter case but only at the end of the name.
  // Entries under node_modules or .git, folders, a path that is not text and a negative size are
  // passed over without spoiling the rest.
  EXPECT_EQ(paths_of(pick_bank_files({blob("exact.json", 400000), blob("over.json", 400001), blob("empty.json", 0),
                                      blob("UPPER.JSON", 5), blob("x.csv.txt", 5), blob("noext", 5),
                                      blob("node_modules/q.json", 5), blob("a/.git/data.json", 5),
                                      blob("dir.json", 5, "tree"), {{"path", 3}, {"size", 5}, {"type", "blob"}},
                                      blob("neg.json", 0), {{"path", "f.json"}, {"size", -4}, {"type", "blob"}}})),
            (V{"exact.json", "UPPER.JSON"}));
  // Priorities -4 (JSON with a bank word), -3 (such CSV), 0, 1; larger first among equals, then tree
  // order; at most six.
  const auto picked = pick_bank_files({blob("z.json", 1), blob("题库.csv", 5), blob("Questions.JSON", 2),
                                       blob("y.json", 9), blob("Bank.json", 7), blob("w.csv", 3), blob("y2.json", 9),
                                       blob("data.json", 7)});
  // Eight files go in and six come out. Bank.json and data.json share priority -4 and size 7, so
  // tree order decides between them, and Questions.JSON follows with size 2. The limit then cuts
  // z.json, the smallest plain JSON, and w.csv, the only file with priority 1.
  EXPECT_EQ(paths_of(picked), (V{"Bank.json", "data.json", "Questions.JSON", "题库.csv", "y.json", "y2.json"}));
  EXPECT_EQ(picked[0].priority, -4);
  EXPECT_EQ(picked[3].priority, -3);
}

// A fake curl that writes its arguments, one a line, and answers "{}".
class FakeCurlTest : public ::testing::Test {
 protected:
  shelltest::TempDir dir;
  ScopedEnv env;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path args_file = dir.path() / "args";

  void SetUp() override {
    // The shell's printf repeats its format for each argument, giving one line per argument, so an
    // argument split or joined on the way would show. The file is appended to, so a second run of
    // curl would also break the exact comparison.
    shelltest::write_program(dir.path() / "bin" / "curl",
                           "printf '%s\\n' \"$@\" >> '" + args_file.string() + "'\nprintf '{}'");
    env.set("PATH", (dir.path() / "bin").string());
  }
  bool curl_ran() const { return std::filesystem::exists(args_file); }
};

TEST_F(FakeCurlTest, CurlGetsExactlyItsArgumentVector) {
  // The brackets and braces are curl's own globbing syntax. With --globoff curl takes them
  // literally, and the comparison below requires the URL to arrive unchanged as the last argument,
  // with the ampersand untouched by a shell.
  const std::string url = "https://api.github.com/search/repositories?q=a%20b&x[1]={2}";
  auto body = http_get(url);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "{}");
  EXPECT_EQ(slurp_file(args_file), "-sSL\n--max-time\n25\n-H\nUser-Agent: Mirevol/1.0\n-H\n"
                                   "Accept: application/vnd.github+json\n--globoff\n" + url + "\n");
}

class BankCommandTest : public shelltest::ShellTest {
 protected:
  shelltest::TempDir bin;
  ScopedEnv env;
  std::filesystem::path marker = bin.path() / "ran";

  void fake_curl() {
    shelltest::write_program(bin.path() / "curl", "touch '" + marker.string() + "'");
    env.set("PATH", bin.path().string());
  }
};

// Each request must be answered with its own refusal text. The blank topic includes an ideographic
// space, so trimming has to cover more than ASCII white space.
TEST_F(BankCommandTest, WithTheSwitchOffNothingStarts) {
  fake_curl();
  shelltest::expect_answer(route({{"cmd", "la_search_banks"}, {"args", {{"topic", "网络"}, {"allowAbroad", false}}}}), false,
                         kSearchAbroadOffText, "search");
  shelltest::expect_answer(
      route({{"cmd", "la_repo_files"}, {"args", {{"fullName", "octo/bank"}, {"allowAbroad", false}}}}), false,
      kRepoAbroadOffText, "files");
  // Refusals of the arguments themselves come before any request too.
  shelltest::expect_answer(route({{"cmd", "la_search_banks"}, {"args", {{"topic", " \t　"}, {"allowAbroad", true}}}}),
                         false, kEmptyTopicText, "blank topic");
  shelltest::expect_answer(route({{"cmd", "la_repo_files"}, {"args", {{"fullName", "  "}, {"allowAbroad", true}}}}),
                         false, kEmptyRepoText, "blank name");
  // An accepted name becomes part of the request path and of the folder name, as octo/bank becomes
  // octo_bank, so dot segments, extra slashes and query characters are refused rather than cleaned
  // up.
  for (const char* bad : {"../../etc", "octo/..", "octo/bank/../x", "octo/bank?recursive=0#"}) {
    shelltest::expect_answer(route({{"cmd", "la_repo_files"}, {"args", {{"fullName", bad}, {"allowAbroad", true}}}}),
                           false, kBadRepoText, bad);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A refused request leaves no trace on disk, not even the parent folder for runs and
  // repositories.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mirevol-agent"));
}

// An array nested `depth` levels deep.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The size of 10 is below the first step that scores, so stars, description and push date alone
// decide how these hits rank.
nlohmann::json repo(const std::string& full, uint64_t stars, const std::string& desc, const std::string& pushed) {
  return {{"full_name", full}, {"name", full.substr(full.find('/') + 1)}, {"stargazers_count", stars},
          {"description", desc}, {"pushed_at", pushed}, {"size", 10}, {"html_url", "https://github.com/" + full}};
}

// Plays both GitHub hosts, told apart by path: /search and /repos belong to the API, and
// /owner/name/HEAD/ to the raw-content host. The search branches match on a prefix, so they need
// not repeat the sorting and paging parameters.
HttpAnswer github(const std::string& path) {
  using nlohmann::json;
  if (path.starts_with("/search/repositories?q=%E7%BD%91%E7%BB%9C%20%E9%A2%98%E5%BA%93&")) {
    return {200, "", json{{"items", {repo("a/first", 100, "", "2024-01-01"), repo("b/same", 100, "", "2024-05-01"),
                                     repo("c/top", 100, "网络题库", "2026-02-03T00:00:00Z"),
                                     {{"full_name", ""}}, {{"name", "no full name"}}}}}
                         .dump()};
  }
  // The second query repeats c/top with other stars, description and date, to show which of the
  // two copies is kept. The e/bare entry has no star count and has numbers where texts belong.
  if (path.starts_with("/search/repositories?q=%E7%BD%91%E7%BB%9C%20question%20bank&")) {
    return {200, "", json{{"items", {repo("c/top", 1, "changed", "2020"), repo("d/later", 100, "", "2024"),
                                     {{"full_name", "e/bare"}, {"name", 5}, {"description", 7}}}}}
                         .dump()};
  }
  // The prefix stops after the topic, so both queries for it get this body, and the search ends up
  // with no hits at all.
  if (path.starts_with("/search/repositories?q=%E7%A9%BA")) return {500, "", "not json"};
  // A hit beside a member nested past the shell's depth bound: the answer is not read at all.
  if (path.starts_with("/search/repositories?q=%E6%B7%B1")) {
    return {200, "", R"({"items":[)" + repo("f/deep", 100, "", "2024").dump() + R"(],"x":)" + nested(600) + "}"};
  }
  if (path == "/repos/octo/bank/git/trees/HEAD?recursive=1") {
    return {200, "", json{{"tree", {blob("b.csv", 3), blob("a.json", 4), blob("data/bank.json", 5),
                                    blob("gone.json", 6)}}}
                         .dump()};
  }
  if (path == "/repos/octo/flat/git/trees/HEAD?recursive=1") return {200, "", R"({"message":"Not Found"})"};
  if (path == "/repos/octo/prose/git/trees/HEAD?recursive=1") return {200, "", R"({"tree":[]})"};
  if (path == "/repos/octo/html/git/trees/HEAD?recursive=1") return {200, "", "<html>"};
  if (path == "/repos/octo/deep/git/trees/HEAD?recursive=1") {
    // The entry beside the deep member is a perfectly good candidate, and its download is answered
    // further down. A reader that salvaged part of the tree would therefore succeed and fail the
    // test that expects a refusal.
    return {200, "", R"({"tree":[)" + blob("bank.json", 5).dump() + R"(],"x":)" + nested(600) + "}"};
  }
  // The tree promises 10 bytes; the download sends 60 MiB.
  if (path == "/repos/octo/huge/git/trees/HEAD?recursive=1") {
    return {200, "", nlohmann::json{{"tree", {blob("bank.json", 10)}}}.dump()};
  }
  if (path == "/octo/huge/HEAD/bank.json") return {200, "", "", uint64_t(60) << 20};
  if (path == "/octo/deep/HEAD/bank.json") return {200, "", "{}"};
  if (path == "/octo/bank/HEAD/data%2Fbank.json") return {200, "", "{\"bank\":1}"};
  if (path == "/octo/bank/HEAD/a.json") return {404, "", "404: Not Found"};
  if (path == "/octo/bank/HEAD/b.csv") return {200, "", "q,a\n\xff\n"};
  // Also serves gone.json, which the octo/bank tree lists but no branch above answers.
  return {404, "", "unknown " + path};
}

class GithubTest : public shelltest::ShellTest {
 protected:
  LoopbackHttp server{github};
  ScopedEnv env;
  void SetUp() override {
    // The two base addresses are joined differently: the API base has no trailing slash, the
    // raw-content base ends in one. Both point at the same server, so its request list shows the
    // calls to either host in order.
    env.set("MIREVOL_GITHUB_API", server.url(""));
    env.set("MIREVOL_GITHUB_RAW", server.url("/"));
  }
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    return route({{"cmd", cmd}, {"args", args}});
  }
};

TEST_F(GithubTest, SearchRanksTheHitsOfBothQueriesOnceEach) {
  // The blanks around the topic must be trimmed before encoding. Otherwise the query would begin
  // with %20, match no search branch, and find nothing.
  const auto out = call("la_search_banks", {{"topic", " 网络 "}, {"allowAbroad", true}});
  ASSERT_TRUE(out["ok"].get<bool>()) << out.dump();
  std::vector<std::string> ids;
  for (const auto& h : out["value"]) ids.push_back(h["id"]);
  // c/top scores highest; the rest tie at 24 and keep the order found; e/bare has no stars.
  EXPECT_EQ(ids, (std::vector<std::string>{"c/top", "a/first", "b/same", "d/later", "e/bare"}));
  const auto& top = out["value"][0];
  // The score is 24 for 100 stars, 18 for the bank word and 14 for the 2026 push, 56 in all. These
  // are the values from the first query, so the later copy with 1 star did not replace them.
  // Comparing the dumped text also rules out additional members.
  EXPECT_EQ(top.dump(), nlohmann::json({{"desc", "网络题库"}, {"id", "c/top"}, {"name", "top"},
                                        {"reason", "★100 · 2026-02 更新"}, {"score", 56}, {"stars", 100},
                                        {"updated", "2026-02"}, {"url", "https://github.com/c/top"}})
                            .dump());
  const auto& bare = out["value"][4];
  // A name that is not text falls back to the full name, and such a description becomes empty.
  // With no push date the reason keeps its fixed wording, hence the two spaces.
  EXPECT_EQ(bare["name"], "e/bare");
  EXPECT_EQ(bare["desc"], "");
  EXPECT_EQ(bare["reason"], "★0 ·  更新");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/search/repositories?q=%E7%BD%91%E7%BB%9C%20%E9%A2%98%E5%BA%93&sort=stars&order=desc&per_page=10");
  EXPECT_NE(seen[0].head.find("User-Agent: Mirevol/1.0\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("Accept: application/vnd.github+json\r\n"), std::string::npos);

  shelltest::expect_answer(call("la_search_banks", {{"topic", "空"}, {"allowAbroad", true}}), false, kNoHitsText,
                         "no hits");
  shelltest::expect_answer(call("la_search_banks", {{"topic", "深"}, {"allowAbroad", true}}), false, kNoHitsText,
                         "an answer past the depth bound");
}

TEST_F(GithubTest, RepoFilesSavesTheChosenFilesInOrder) {
  const auto out = call("la_repo_files", {{"fullName", "octo/bank"}, {"allowAbroad", true}});
  ASSERT_TRUE(out["ok"].get<bool>()) << out.dump();
  const auto folder = dir.path() / "mirevol-agent" / "repos" / "octo_bank";
  // gone.json answers 404 too: its error page is written like any body.
  EXPECT_EQ(out["value"], nlohmann::json::array({(folder / "0-bank.json").string(), (folder / "1-gone.json").string(),
                                                 (folder / "2-a.json").string(), (folder / "3-b.csv").string()}));
  EXPECT_EQ(slurp_file(folder / "0-bank.json"), "{\"bank\":1}");
  EXPECT_EQ(slurp_file(folder / "2-a.json"), "404: Not Found");
  // The byte that is not UTF-8 is saved as the replacement character U+FFFD, three bytes long, so
  // the saved file is valid text.
  EXPECT_EQ(slurp_file(folder / "3-b.csv"), "q,a\n\xEF\xBF\xBD\n");
  const auto seen = server.requests();
  // One request for the tree and one for each of the four files.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].path, "/octo/bank/HEAD/data%2Fbank.json");
}

// The tree's size is the server's word; the download itself is held to the limit.
TEST_F(GithubTest, RepoFilesHoldsTheActualBodyToTheLimit) {
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/huge"}, {"allowAbroad", true}}), false,
                         kNoDownloadsText, "a body past the limit is skipped");
  const auto folder = dir.path() / "mirevol-agent" / "repos" / "octo_huge";
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing of it is on disk";
  // The server finishes on its own schedule after curl hangs up, so the test waits for both
  // answers, tree and download, before asking how the long one ended.
  EXPECT_TRUE(shelltest::eventually([&] { return server.answered() == 2; }));
  EXPECT_TRUE(server.endless_cut_short()) << "the transfer was stopped, not read to its end";
  EXPECT_LT(server.endless_sent(), uint64_t(60) << 20);
}

TEST_F(GithubTest, RepoFilesFailuresSayWhat) {
  // The two texts keep two cases apart: JSON without a tree member, as in GitHub's "Not Found"
  // answer, and a tree that is there but holds no usable file.
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/flat"}, {"allowAbroad", true}}), false,
                         kNoTreeText, "no tree");
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/prose"}, {"allowAbroad", true}}), false,
                         kNoBankFilesText, "no candidates");
  // An answer that is no JSON, or nests deeper than the shell reads, is said in Chinese.
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/html"}, {"allowAbroad", true}}), false,
                         kTreeNotJsonText, "not json");
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/deep"}, {"allowAbroad", true}}), false,
                         kTreeNotJsonText, "too deep");
  // Nothing is expected to listen on port 1, so curl itself fails, unlike the cases above where an
  // answer arrived.
  env.set("MIREVOL_GITHUB_API", "http://127.0.0.1:1");
  shelltest::expect_answer(call("la_repo_files", {{"fullName", "octo/bank"}, {"allowAbroad", true}}), false,
                         kHttpGetFailedText, "unreachable");
  // The folder may be created only once there are files to fetch; none of these failures gets that
  // far.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mirevol-agent"));
}

}  // namespace
}  // namespace mirevol
