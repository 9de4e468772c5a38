// The learning-material base of kb.js: knowledge areas (plates), one knowledge node per
// area (kg), the case studies in four special lists and per-area lists (cases) and the
// past-exam statistics (rk), built from every question of a learning library.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace la {

struct KnowledgeBase {
  JsonValue base;  // {meta, plates, kg, cases, rk}
  // What the header comment of kb.js shows.
  std::string title;  // the library title, " · 学习资料"
  std::string slug;
  std::string source_file;
  std::string license;
  std::string rights;
};

// Figures are resolved against base_folder, the folder of the content file. LA009 when the
// library has neither a knowledge area nor a case.
AgentResult<KnowledgeBase> build_knowledge_base(const JsonValue& library,
                                                const std::filesystem::path& base_folder);

// (tag text, count) over the tags arrays of the questions, each element counted per
// occurrence under its value text; most frequent first, ties by tag text bytewise.
std::vector<std::pair<std::string, std::size_t>> count_tags(
    const std::vector<const JsonValue*>& questions);

}  // namespace la
