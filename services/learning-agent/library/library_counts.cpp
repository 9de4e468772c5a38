/*
 * Reads a library document held as JSON and derives two results from it: a tally object and a
 * SHA-256 fingerprint. library_counts goes down from chapters through sections to questions and
 * adds the figures of knowledge_counts, while content_fingerprint streams two members of the
 * document into the hash. Neither changes the document, and the two share no state.
 */
#include "library/library_counts.h"

#include <array>
#include <string_view>

#include "base/hash.h"

namespace la {
namespace {

// The position here is both the slot in by_type and the place in the byType object. A question of
// another type still counts in questions, so the slots can add up to less than that total.
constexpr std::array<std::string_view, 6> kCountedTypes{"single", "multiple", "judge",
                                                        "case",   "qa",       "essay"};

// Arrays are the only shape that contributes to a count; anything else reads as empty.
const JsonArray* array_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = json_get(v, key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

std::size_t array_length(const JsonValue& v, std::string_view key) {
  const JsonArray* a = array_member(v, key);
  return a ? a->size() : 0;
}

// Null when knowledge is missing or its plates is no array; an empty plates array gives an object
// of zeros instead.
JsonValue knowledge_counts(const JsonValue& library) {
  const JsonValue* knowledge = json_get(library, "knowledge");
  const JsonArray* plates = knowledge ? array_member(*knowledge, "plates") : nullptr;
  if (!plates) return JsonValue();
  std::size_t points = 0, exam = 0, diagrams = 0;
  for (const JsonValue& plate : *plates) {
    points += array_length(plate, "points");
    exam += array_length(plate, "exam");
    // A diagram that is JSON null counts like a missing one; a value of another kind counts, even
    // an empty one.
    const JsonValue* diagram = json_get(plate, "diagram");
    if (diagram && !diagram->is_null()) ++diagrams;
  }
  JsonValue k = JsonValue::object();
  json_set(k, "plates", plates->size());
  json_set(k, "points", points);
  json_set(k, "exam", exam);
  json_set(k, "diagrams", diagrams);
  return k;
}

}  // namespace

JsonValue library_counts(const JsonValue& library, std::size_t resources) {
  std::size_t chapters = 0, sections = 0, questions = 0;
  std::array<std::size_t, kCountedTypes.size()> by_type{};
  if (const JsonArray* chs = array_member(library, "chapters")) {
    chapters = chs->size();
    for (const JsonValue& chapter : *chs) {
      const JsonArray* secs = array_member(chapter, "sections");
      if (!secs) continue;
      // Taken from the array size before looking inside: three sections of which one has no
      // questions array still add 3.
      sections += secs->size();
      for (const JsonValue& section : *secs) {
        const JsonArray* qs = array_member(section, "questions");
        if (!qs) continue;
        questions += qs->size();
        for (const JsonValue& q : *qs) {
          const JsonValue* type = json_get(q, "type");
          if (!type || !type->is_string()) continue;
          for (std::size_t i = 0; i < kCountedTypes.size(); ++i)
            if (type->as_string() == kCountedTypes[i]) ++by_type[i];
        }
      }
    }
  }
  JsonValue types = JsonValue::object();
  for (std::size_t i = 0; i < kCountedTypes.size(); ++i) json_set(types, kCountedTypes[i], by_type[i]);

  JsonValue counts = JsonValue::object();
  json_set(counts, "chapters", chapters);
  json_set(counts, "sections", sections);
  json_set(counts, "questions", questions);
  json_set(counts, "byType", std::move(types));
  json_set(counts, "knowledge", knowledge_counts(library));
  json_set(counts, "resources", resources);
  return counts;
}

std::string content_fingerprint(const JsonValue& library) {
  const JsonValue* chapters = json_get(library, "chapters");
  const JsonValue* knowledge = json_get(library, "knowledge");
  // Keys sort "chapters" before "knowledge", so the compact text of {chapters, knowledge}
  // is these pieces in this order. It is hashed as it is written: a large library would
  // otherwise need its whole compact text in memory only to be hashed and dropped.
  Sha256 sha;
  JsonUpdateSink sink(sha);
  sink.write("{\"chapters\":");
  if (chapters) json_write(sink, *chapters);
  else sink.write("[]");
  sink.write(",\"knowledge\":");
  if (knowledge) json_write(sink, *knowledge);
  else sink.write("null");
  sink.write("}");
  return to_hex(sha.final());
}

}  // namespace la
