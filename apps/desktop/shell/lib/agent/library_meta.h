// The category, description, subject and title of the library that most likely built a subject,
// found among the agent's run folders by the subject id and the subject's title and counts. Only
// reads; a subject saved by an older interface gets its missing texts from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mirevol {

struct LibraryQuery {
  std::string sid;
  std::optional<std::string> title;
  std::optional<uint32_t> chapters, sections, questions, cases;
};

// A candidate must score at least this much to be returned.
inline constexpr int kMinLibraryScore = 20;

// {"ok":false}, or {"item":{"category","description","subject","title"},"ok":true}. `runs` is the
// agent's folder of run folders (<app data>/mirevol-agent); every failure answers {"ok":false}.
nlohmann::json library_meta(const std::filesystem::path& runs, const LibraryQuery& query);

}  // namespace mirevol
