// The agent's JSON model: a tagged value with insertion-ordered object members,
// a parser that reports byte positions, a compact writer (keys sorted by bytes)
// and a pretty writer (insertion order, two-space indent).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace la {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // Constructors are defined below JsonMember: building the variant needs it complete.
  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  JsonValue(double d);
  JsonValue(int i);
  JsonValue(long i);
  JsonValue(long long i);
  JsonValue(unsigned i);
  JsonValue(unsigned long i);
  JsonValue(unsigned long long i);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  static JsonValue array();
  static JsonValue object();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one of the wrong kind is a programming error.
  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // Appends to an array value; does nothing on other kinds.
  void push(JsonValue v);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::variant<std::monostate, bool, double, std::string, JsonArray, JsonObject> v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
inline JsonValue::JsonValue(double d) : v_(d) {}
inline JsonValue::JsonValue(int i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(long i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(long long i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(unsigned i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(unsigned long i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(unsigned long long i) : v_(static_cast<double>(i)) {}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : v_(std::move(o)) {}
inline JsonValue JsonValue::array() { return JsonValue(JsonArray{}); }
inline JsonValue JsonValue::object() { return JsonValue(JsonObject{}); }

// Nesting deeper than this is a parse error, so hostile input cannot exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Parses UTF-8 JSON text; on failure the error is a positioned Chinese message.
Result<JsonValue, std::string> json_parse(std::string_view text);

// Single line, members of every object sorted by key bytes (stable).
std::string json_to_string(const JsonValue& v);
// Two-space indent, insertion order, no final line feed.
std::string json_to_string_pretty(const JsonValue& v);

// First member with the key, or null when v is not an object or has no such member.
const JsonValue* json_get(const JsonValue& v, std::string_view key);
JsonValue* json_get(JsonValue& v, std::string_view key);
// Replaces the first member with the key in place, else appends; no-op on non-objects.
void json_set(JsonValue& obj, std::string_view key, JsonValue value);
// The text of a string value.
std::optional<std::string> json_as_str(const JsonValue* v);

// Number and string text as both writers emit them (exposed for the writers' tests).
void json_write_number(std::string& out, double x);
void json_write_string(std::string& out, std::string_view s);

}  // namespace la
