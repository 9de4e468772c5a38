#include "library/library.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/hash.h"

namespace la {
namespace {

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

JsonValue knowledge_counts(const JsonValue& library) {
  const JsonValue* knowledge = json_get(library, "knowledge");
  const JsonArray* plates = knowledge ? array_member(*knowledge, "plates") : nullptr;
  if (!plates) return JsonValue();
  std::size_t points = 0, exam = 0, diagrams = 0;
  for (const JsonValue& plate : *plates) {
    points += array_length(plate, "points");
    exam += array_length(plate, "exam");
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

// The compact JSON text of a value (json_to_string: members of every object in stable key
// byte order, the shared number and string forms) fed straight into SHA-256 through a small
// buffer. A large library would otherwise need its whole compact text in memory at once
// only to be hashed and dropped.
class HashingWriter {
 public:
  void raw(std::string_view text) {
    buf_ += text;
    spill();
  }

  void value(const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::Null: buf_ += "null"; break;
      case JsonValue::Kind::Bool: buf_ += v.as_bool() ? "true" : "false"; break;
      case JsonValue::Kind::Number: json_write_number(buf_, v.as_number()); break;
      case JsonValue::Kind::String: json_write_string(buf_, v.as_string()); break;
      case JsonValue::Kind::Array: {
        buf_ += '[';
        bool first = true;
        for (const JsonValue& e : v.as_array()) {
          if (!first) buf_ += ',';
          first = false;
          value(e);
        }
        buf_ += ']';
        break;
      }
      case JsonValue::Kind::Object: object(v.as_object()); break;
    }
    spill();
  }

  std::string hex_digest() {
    sha_.update(buf_);
    buf_.clear();
    auto digest = sha_.final();
    return to_hex(digest);
  }

 private:
  void object(const JsonObject& members) {
    // The sorted member pointers of all open objects share one vector, each object its own
    // tail; indexes stay valid when nested objects grow it.
    const std::size_t first = order_.size();
    for (const JsonMember& m : members) order_.push_back(&m);
    std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(first), order_.end(),
                     [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    buf_ += '{';
    for (std::size_t i = first; i < first + members.size(); ++i) {
      if (i != first) buf_ += ',';
      json_write_string(buf_, order_[i]->key);
      buf_ += ':';
      value(order_[i]->value);
    }
    buf_ += '}';
    order_.resize(first);
  }

  void spill() {
    if (buf_.size() < kSpill) return;
    sha_.update(buf_);
    buf_.clear();
  }

  static constexpr std::size_t kSpill = 64 * 1024;
  Sha256 sha_;
  std::string buf_;
  std::vector<const JsonMember*> order_;
};

}  // namespace

JsonValue library_counts(const JsonValue& library, std::size_t resources) {
  std::size_t chapters = 0, sections = 0, questions = 0;
  std::array<std::size_t, kCountedTypes.size()> by_type{};
  if (const JsonArray* chs = array_member(library, "chapters")) {
    chapters = chs->size();
    for (const JsonValue& chapter : *chs) {
      const JsonArray* secs = array_member(chapter, "sections");
      if (!secs) continue;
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
  // is these pieces in this order; it is hashed as it is written instead of being built.
  HashingWriter out;
  out.raw("{\"chapters\":");
  if (chapters) out.value(*chapters);
  else out.raw("[]");
  out.raw(",\"knowledge\":");
  if (knowledge) out.value(*knowledge);
  else out.raw("null");
  out.raw("}");
  return out.hex_digest();
}

}  // namespace la
