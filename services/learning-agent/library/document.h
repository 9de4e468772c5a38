// The learning-library document "plexa/v1" written from the library record: meta from the
// package metadata, the chapter tree with questions and cases, and the knowledge plates.
// Every question and case gets an id derived from its content and place, so regenerating an
// unchanged library gives the same ids.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "library/library_record.h"
#include "library/package_meta.h"

namespace la {

inline constexpr std::string_view kImageRefPrefix = "resources/images/";

// Figure files are named after their place, numbers counted from 1 with two digits.
std::string plate_figure_name(std::size_t plate);                        // plate-01.svg
std::string case_figure_name(std::size_t chapter, std::size_t kase);     // case-01-02.svg
std::string question_figure_name(std::size_t chapter, std::size_t section, std::size_t question);
// Whether a file name has one of the three forms above (a number being two or more digits).
bool is_figure_file_name(std::string_view name);
// " ![](resources/images/{name})", the reference appended to a stem.
std::string figure_markdown_ref(std::string_view file_name);

// "q_" and the first 10 hex digits of sha1_hex(key); a taken id gets a counter from 2
// appended directly.
class StableIds {
 public:
  std::string claim(std::string_view key);

 private:
  // Ids made from one digest, by digest. Every digest has 10 digits, so an id with a counter
  // can only be taken by the same digest: the next free counter is the number of claims + 1.
  std::unordered_map<std::string, std::uint64_t> claims_;
};

// The note of a plate's structure diagram.
std::string plate_diagram_note(std::string_view plate_name, std::size_t points);

// {schema, meta, chapters, knowledge{plates}}; built_at is the meta's time of writing.
JsonValue library_document(const LibraryRecord& library, const PackageMeta& meta, std::string_view built_at);

}  // namespace la
