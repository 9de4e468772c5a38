/*
 * Walks two levels of folders, run folder then package folder, and scores each package whose name
 * begins with the subject id by comparing its content/library.json with the query. library_meta
 * drives the walk, read_candidate turns one package into trimmed texts and counts, and score adds
 * up the matches. Only the best texts so far are kept beside their score. A candidate that cannot
 * be read is skipped, while a blank id or a root that cannot be listed ends the search with
 * {"ok":false}.
 */
#include "agent/library_meta.h"

#include <vector>

#include "store/state_store.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace mirevol {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What scores a candidate when the query gives it; the title needs a non-blank query title.
constexpr int kTitleScore = 40;
// Each weight reaches kMinLibraryScore (20) alone, so one match is enough for an answer. A
// matching question count (60) weighs as much as chapters, sections and cases together.
constexpr int kChaptersScore = 20;
constexpr int kSectionsScore = 20;
constexpr int kQuestionsScore = 60;
constexpr int kCasesScore = 20;

struct Texts {
  std::string title, subject, category, description;
  bool empty() const { return title.empty() && subject.empty() && category.empty() && description.empty(); }
};

struct Counts {
  uint32_t chapters = 0, sections = 0, questions = 0, cases = 0;
};

// The entries of a folder in listing order; entries that cannot be read are passed over, and a
// folder that cannot be listed has none.
std::vector<fs::directory_entry> entries_of(const fs::path& dir, bool* listed = nullptr) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // Reports only whether the folder could be opened. An error later in the walk ends the loop but
  // keeps the entries gathered so far.
  if (listed) *listed = !ec;
  for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

std::string trimmed_text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

// Hands out a reference, so the fallback is static and outlives the call; otherwise the result
// points into `object`, which must outlive the caller's loop.
const json& array_member(const json& object, const char* key) {
  static const json kEmpty = json::array();
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return (it != object.end() && it->is_array()) ? *it : kEmpty;
}

Counts count_library(const json& doc) {
  Counts n;
  for (const auto& chapter : array_member(doc, "chapters")) {
    ++n.chapters;
    for (const auto& section : array_member(chapter, "sections")) {
      ++n.sections;
      for (const auto& q : array_member(section, "questions")) {
        // A case is counted apart from the questions: five entries of which two have type "case"
        // give questions 3 and cases 2. An entry that is not an object counts as a question.
        const bool is_case = q.is_object() && q.contains("type") && q["type"] == "case";
        ++(is_case ? n.cases : n.questions);
      }
    }
  }
  return n;
}

// A field the query leaves out and a field that differs both add nothing, so a mismatch never
// lowers the sum and 0 is a possible result.
int score(const LibraryQuery& q, const std::string& wanted_title, const Texts& t, const Counts& n) {
  int s = 0;
  if (!wanted_title.empty() && wanted_title == t.title) s += kTitleScore;
  if (q.chapters && *q.chapters == n.chapters) s += kChaptersScore;
  if (q.sections && *q.sections == n.sections) s += kSectionsScore;
  if (q.questions && *q.questions == n.questions) s += kQuestionsScore;
  if (q.cases && *q.cases == n.cases) s += kCasesScore;
  return s;
}

// The candidate's library texts, or nothing when its document cannot be read, does not parse or
// holds none of the four texts.
std::optional<std::pair<Texts, Counts>> read_candidate(const fs::path& package) {
  const auto text = store::read_text(package / "content" / "library.json");
  if (!text || !*text) return std::nullopt;
  const auto parsed = try_parse_json_bounded(**text);
  if (!parsed) return std::nullopt;
  const json& doc = *parsed;
  // Without "meta" this is null, and trimmed_text then gives four blank texts. The reference keeps
  // the conditional's temporary alive until the function ends.
  const json& meta = doc.is_object() && doc.contains("meta") ? doc["meta"] : json();
  Texts t{trimmed_text(meta, "title"), trimmed_text(meta, "subject"), trimmed_text(meta, "category"),
          trimmed_text(meta, "description")};
  if (t.empty()) return std::nullopt;
  return std::make_pair(std::move(t), count_library(doc));
}

}  // namespace

json library_meta(const fs::path& runs, const LibraryQuery& query) {
  const json nothing = {{"ok", false}};
  const std::string sid(trim_white_space(query.sid));
  if (sid.empty()) return nothing;
  bool listed = false;
  const auto run_folders = entries_of(runs, &listed);
  if (!listed) return nothing;
  const std::string wanted_title = query.title ? std::string(trim_white_space(*query.title)) : "";

  std::optional<Texts> best;
  int best_score = -1;
  for (const auto& run : run_folders) {
    for (const auto& entry : entries_of(run.path())) {
      // A prefix test, so the id "ab1" also lets in "ab1-x" and "ab12"; the score has to tell such
      // folders apart.
      if (!to_utf8_lossy(entry.path().filename().string()).starts_with(sid)) continue;
      auto found = read_candidate(entry.path());
      if (!found) continue;
      // Among equal scores the first in listing order stays.
      const int s = score(query, wanted_title, found->first, found->second);
      if (s > best_score) {
        best_score = s;
        best = std::move(found->first);
      }
    }
  }
  if (!best || best_score < kMinLibraryScore) return nothing;
  return {{"ok", true},
          {"item",
           {{"category", best->category},
            {"description", best->description},
            {"subject", best->subject},
            {"title", best->title}}}};
}

}  // namespace mirevol
