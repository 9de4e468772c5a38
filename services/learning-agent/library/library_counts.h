// Counts and fingerprint of a learning-library document: the package writer seals a package
// with them and verification recomputes them, so both sides share this one definition.
#pragma once

#include <cstddef>
#include <string>

#include "base/json.h"

namespace la {

// {chapters, sections, questions, byType{single, multiple, judge, case, qa, essay},
//  knowledge{plates, points, exam, diagrams} or null, resources}, members in that order.
// Parts of the document that are not of the expected kind count as absent.
JsonValue library_counts(const JsonValue& library, std::size_t resources);

// sha256_hex of the compact (key-sorted) JSON of {chapters, knowledge}; a missing chapters
// member counts as [], a missing knowledge member as null.
std::string content_fingerprint(const JsonValue& library);

}  // namespace la
