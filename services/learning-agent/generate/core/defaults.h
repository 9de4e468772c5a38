// The defaults of a generation run, in one place: the settings start from them, and so do the
// request and the targets a confirmation may change, until the environment or an option says
// otherwise.
#pragma once

#include <cstdint>
#include <string_view>

namespace la {

inline constexpr std::string_view kDefaultOutDir = "work";
inline constexpr std::string_view kDefaultMinAppVersion = "1.0.0";
inline constexpr std::uint64_t kDefaultConcurrency = 10;  // model calls at once
inline constexpr std::uint64_t kDefaultCrawlTimeoutMs = 20000;
inline constexpr std::uint64_t kDefaultMaxPages = 8;
inline constexpr std::uint64_t kDefaultMaxDepth = 1;
inline constexpr std::uint64_t kDefaultMinContentChars = 400;  // a crawled page with less is left out
inline constexpr std::uint64_t kDefaultQuestionsPerSection = 3;
inline constexpr std::uint64_t kDefaultMaxSections = 12;
inline constexpr std::uint64_t kDefaultMaxSourceChars = 60000;  // of the sources, shown to the model
inline constexpr std::uint64_t kDefaultCaseTotal = 0;
inline constexpr bool kDefaultSameHostOnly = true;

// How far a run crawls and how many sections its outline may have: the settings start from
// these, and a request carries them past the options.
struct RunSizes {
  std::uint64_t max_pages = kDefaultMaxPages;
  std::uint64_t max_depth = kDefaultMaxDepth;
  std::uint64_t max_sections = kDefaultMaxSections;
};

}  // namespace la
