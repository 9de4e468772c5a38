// The outline between its making and the questions: the preview and the suggested level of
// detail offered for confirmation, the largest outline a run takes, and the edits a confirm
// reply carries.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/json.h"
#include "library/library_record.h"

namespace la {

// {title, subject, category, description, chapters[{id, name, summary, sections[...]}], plates[...]}
JsonValue outline_preview(const LibraryRecord& outline);
// {depth, perSection, maxSections, label, reason}, chosen by the sources' effective characters.
JsonValue outline_suggestion(std::uint64_t total_chars);

// The largest outline a run takes, whatever made it (a preset, a confirm reply's edits): past
// this, generation and the package it writes grow beyond what one run should hold.
inline constexpr std::size_t kMaxOutlineSections = 10000;
inline constexpr std::size_t kMaxOutlinePoints = 100000;
// Each plate becomes a figure file: a plate per chapter at most, as an outline's own plates are.
inline constexpr std::size_t kMaxOutlinePlates = 10000;
// LA009 naming the three counts when the outline has more sections, knowledge points or
// plates than that.
AgentStatus check_outline_size(const LibraryRecord& outline);

// Applies the edits of a confirm reply (texts, chapters, sections, plates, renamed chapters in
// the plates' chapter lists) to the outline.
void apply_outline_edits(LibraryRecord& outline, const JsonValue& edits);

}  // namespace la
