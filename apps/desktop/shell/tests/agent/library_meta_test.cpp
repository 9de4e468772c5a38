// la_library_meta over run folders written by the test: the scoring, ties in listing order, the
// prefix test, and the documents and entries that are passed over.
#include "agent/library_meta.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell_fixture.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;

// A section as {questions, cases}; a chapter as its sections.
using Chapters = std::vector<std::vector<std::pair<int, int>>>;

// Cases are entries of the same questions array, marked by their type, so a section given as {2,
// 1} holds three entries. The explicit empty arrays matter for an empty library: it then has a
// chapters list of length zero rather than a null.
json library(json meta, const Chapters& chapters) {
  json doc = {{"meta", std::move(meta)}, {"chapters", json::array()}};
  for (const auto& sections : chapters) {
    json ch = {{"sections", json::array()}};
    for (const auto& [questions, cases] : sections) {
      json qs = json::array();
      for (int i = 0; i < questions; ++i) qs.push_back({{"type", "single"}, {"stem", "q"}});
      for (int i = 0; i < cases; ++i) qs.push_back({{"type", "case"}});
      ch["sections"].push_back({{"questions", qs}});
    }
    doc["chapters"].push_back(ch);
  }
  return doc;
}

// Only the title varies. The other texts equal the defaults of found(), so found(title) is the
// full answer for a library built with this.
json meta(const std::string& title) {
  return {{"title", title}, {"subject", "科目"}, {"category", "类别"}, {"description", "说明"}};
}

// Two chapters, three sections, five questions, two cases.
const Chapters kShape = {{{2, 1}, {1, 0}}, {{2, 1}}};

// One package is a folder inside a run folder, named by slug and version. The document is held as
// text, not as JSON, so that the same write() can also store broken ones.
struct Package {
  std::string run, name;
  std::string text;  // content/library.json
};

Package pkg(std::string run, std::string name, const json& doc) { return {std::move(run), std::move(name), doc.dump()}; }

// The expected answer as text. Object keys are dumped in sorted order, so the order in which they
// are written here does not matter.
std::string found(const std::string& title, const std::string& subject = "科目", const std::string& category = "类别",
                  const std::string& description = "说明") {
  return json{{"ok", true},
              {"item", {{"category", category}, {"description", description}, {"subject", subject}, {"title", title}}}}
      .dump();
}
// Finding nothing is not a failed command: the tests expect the outer answer to succeed and to
// carry this value.
const std::string kNothing = R"({"ok":false})";

class LibraryMetaTest : public shelltest::ShellTest {
 protected:
  fs::path runs() const { return dir.path() / "mirevol-agent"; }
  // Creates the run folder as a side effect, and the tests that place stray files beside packages
  // rely on that. Writing the same run and name again replaces the document.
  void write(const Package& p) {
    const fs::path content = runs() / p.run / p.name / "content";
    fs::create_directories(content);
    std::ofstream(content / "library.json", std::ios::binary) << p.text;
  }
  // Through JSON text, as the page sends it: counts arrive as unsigned numbers.
  json ask(const json& args) { return route({{"cmd", "la_library_meta"}, {"args", json::parse(args.dump())}}); }
};

// A package is a candidate when its folder name begins with the trimmed subject id, and it gains
// points for each asked value that matches. Most rows ask for wrong values, such as 9 chapters, or
// leave values out, so that a single match decides the outcome. A score of 20 is enough to be
// found and 0 is not.
TEST_F(LibraryMetaTest, Scoring) {
  struct Case {
    const char* what;
    std::vector<Package> packages;
    json args;
    std::string answer;
  };
  // Three rows guard against empty values matching each other. A null count must not equal the 0
  // chapters of an empty library, although an asked 0 does, and a blank title must not equal a
  // missing one. In the last row r1 has the 5 questions but no text in its meta, so r2 wins
  // through its 0 chapters.
  const std::vector<Case> cases = {
      {"everything matches: 160", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", "algo"}, {"title", "算法"}, {"chapters", 2}, {"sections", 3}, {"questions", 5}, {"cases", 2}},
       found("算法")},
      {"nothing matches: 0", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", "algo"}, {"title", "别的"}, {"chapters", 9}, {"sections", 9}, {"questions", 9}, {"cases", 9}}, kNothing},
      {"only the number of cases: 20 is enough", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", "algo"}, {"chapters", 9}, {"cases", 2}}, found("算法")},
      {"only the title: 40", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", "algo"}, {"title", "  算法 "}, {"questions", 9}}, found("算法")},
      {"counts that were not asked never score", {pkg("r1", "algo-1.0.0", library(meta("算法"), {}))},
       {{"sid", "algo"}, {"title", nullptr}, {"chapters", nullptr}}, kNothing},
      {"zero counts match an empty library", {pkg("r1", "algo-1.0.0", library(meta("算法"), {}))},
       {{"sid", "algo"}, {"chapters", 0}}, found("算法")},
      {"a blank title never scores, not even against a library without one",
       {pkg("r1", "algo-1.0.0", library({{"description", "只有说明"}}, kShape))}, {{"sid", "algo"}, {"title", "  "}},
       kNothing},
      {"a blank subject id finds nothing", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", " \t "}, {"title", "算法"}, {"questions", 5}}, kNothing},
      {"the subject id is trimmed", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", " algo "}, {"questions", 5}}, found("算法")},
      {"the highest score wins",
       {pkg("r1", "algo-1.0.0", library(meta("章数对"), kShape)), pkg("r2", "algo-1.0.1", library(meta("题数对"), kShape))},
       {{"sid", "algo"}, {"title", "题数对"}, {"chapters", 2}}, found("题数对")},
      {"questions weigh more than chapters and sections together",
       {pkg("r1", "algo-1.0.0", library(meta("A"), {{{1, 0}}})), pkg("r2", "algo-2.0.0", library(meta("B"), kShape))},
       {{"sid", "algo"}, {"chapters", 1}, {"sections", 1}, {"questions", 5}}, found("B")},
      {"a longer slug that begins with the id is a candidate",
       {pkg("r1", "algorithms-1.0.0", library(meta("算法大全"), kShape))}, {{"sid", "algo"}, {"questions", 5}},
       found("算法大全")},
      {"the prefix test minds letter case", {pkg("r1", "algo-1.0.0", library(meta("算法"), kShape))},
       {{"sid", "Algo"}, {"questions", 5}}, kNothing},
      {"meta with only a description is accepted", {pkg("r1", "algo-1.0.0", library({{"description", " 说明 "}}, kShape))},
       {{"sid", "algo"}, {"questions", 5}}, found("", "", "", "说明")},
      {"texts are trimmed, other types are empty",
       {pkg("r1", "algo-1.0.0",
            library({{"title", " 算法\u3000"}, {"subject", 7}, {"category", nullptr}, {"description", "\n说明"}}, kShape))},
       {{"sid", "algo"}, {"questions", 5}}, found("算法", "", "", "说明")},
      {"meta without any text is passed over",
       {pkg("r1", "algo-1.0.0", library({{"title", "  "}}, kShape)), pkg("r2", "algo-1.0.1", library(meta("次"), {}))},
       {{"sid", "algo"}, {"questions", 5}, {"chapters", 0}}, found("次")},
  };
  for (const auto& c : cases) {
    // Each row starts without run folders; a package left from the row before could otherwise win
    // or tie.
    fs::remove_all(runs());
    for (const auto& p : c.packages) write(p);
    shelltest::expect_answer(ask(c.args), true, c.answer, c.what);
  }
}

// Each ask but the last gives a single count, so a wrong count scores 0 and shows up as nothing
// found. Asking for 2 cases would succeed if "Case" were taken for "case".
TEST_F(LibraryMetaTest, OnlyTheExactWordCaseMakesACase) {
  const json questions = json::array(
      {json{{"type", "Case"}}, json{{"type", "case"}}, json(5), json{{"stem", "no type"}}, json{{"type", 1}}});
  const json section = {{"questions", questions}};
  json doc = library(meta("算法"), {});
  doc["chapters"] = json::array({json{{"sections", json::array({section})}}});
  write({"r1", "algo-1.0.0", doc.dump()});
  // Four questions (the "Case", the number, the one without a type, the numeric type), one case.
  const std::vector<std::pair<json, std::string>> asks = {
      {{{"sid", "algo"}, {"questions", 4}}, found("算法")},
      {{{"sid", "algo"}, {"cases", 1}}, found("算法")},
      {{{"sid", "algo"}, {"cases", 2}}, kNothing},
      {{{"sid", "algo"}, {"sections", 1}, {"chapters", 1}}, found("算法")},
  };
  for (const auto& [args, answer] : asks) shelltest::expect_answer(ask(args), true, answer, args.dump());
}

// Every entry of the chapters array counts as a chapter, whatever its type, and every entry of a
// sections array as a section. Here that makes 4 chapters, and 1 section from the number 1 in the
// last chapter. The text, the empty object and the sections value of 3 contribute no sections.
TEST_F(LibraryMetaTest, ChaptersAndSectionsOfOtherShapesCountAsEmpty) {
  json doc = library(meta("算法"), {});
  doc["chapters"] =
      json::array({json::object(), json("text"), json{{"sections", 3}}, json{{"sections", json::array({json(1)})}}});
  write({"r1", "algo-1.0.0", doc.dump()});
  shelltest::expect_answer(ask({{"sid", "algo"}, {"chapters", 4}, {"sections", 1}, {"questions", 0}}), true,
                         found("算法"), "four chapters, one section without questions");
  // Sections are the only value asked, so any count other than 2 leaves the score at 0 and finds
  // nothing.
  shelltest::expect_answer(ask({{"sid", "algo"}, {"sections", 2}}), true, kNothing, "sections are not counted twice");
}

TEST_F(LibraryMetaTest, EqualScoresKeepTheFirstInListingOrder) {
  // The three packages have the same shape and so the same score, and each title is its run's
  // name, which lets the answer tell which one was chosen.
  for (const char* run : {"r1", "r2", "r3"}) {
    write(pkg(run, std::string("algo-") + run, library(meta(run), kShape)));
  }
  // The order is the file system's own; the test asks it instead of assuming one.
  std::string first;
  // Nothing may be written under the runs folder between this loop and the request, since a change
  // could alter the listing order.
  for (const auto& run : fs::directory_iterator(runs())) {
    first = run.path().filename().string();
    break;
  }
  // A later package with an equal score must not replace the one already held; only a higher score
  // may.
  shelltest::expect_answer(ask({{"sid", "algo"}, {"questions", 5}}), true, found(first), "first of three ties");
}

// The package folders in r0 begin with "algo", so the prefix test does not rule them out and each
// has to be rejected on its contents. One unreadable entry must not end the search, whichever run
// is listed first.
TEST_F(LibraryMetaTest, WhatCannotBeReadIsPassedOver) {
  write(pkg("r1", "algo-1.0.0", library(meta("好的"), kShape)));
  // The three documents fail in different ways: JSON that breaks off, nesting 600 levels deep, and
  // a title with a byte that is not UTF-8.
  write({"r0", "algo-broken", "{\"meta\": {\"title\": "});
  write({"r0", "algo-deep", std::string(600, '[') + std::string(600, ']')});
  write({"r0", "algo-bytes", "{\"meta\":{\"title\":\"\xff\"}}"});
  fs::create_directories(runs() / "r0" / "algo-empty");  // no content/library.json
  // Plain files where folders are expected, one beside the packages and one beside the runs. Both
  // names begin with the subject id, and neither may be taken for a folder to look into.
  std::ofstream(runs() / "r0" / "algo-1.0.0.zip") << "PK";
  std::ofstream(runs() / "algo-stray-file") << "not a run folder";
  shelltest::expect_answer(ask({{"sid", "algo"}, {"questions", 5}}), true, found("好的"), "the one good package");

  // Without the runs folder there is nothing to list, and the answer is the same as when no
  // package matches, not an error.
  fs::remove_all(runs());
  shelltest::expect_answer(ask({{"sid", "algo"}, {"questions", 5}}), true, kNothing, "no run folders at all");
}

}  // namespace
}  // namespace mirevol
