// The agent's JSON model: a tagged value with insertion-ordered object members, a parser
// that reports byte positions, the one writer (to a string or any sink with update(bytes),
// such as a hasher) and the member readings the agent's files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <compare>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

  // Constructors are defined below JsonMember: a container needs it complete.
  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : JsonValue(Kind::Bool) { b_[0] = b; }
  JsonValue(double d) : JsonValue(Kind::Number) { std::memcpy(b_, &d, sizeof d); }
  JsonValue(int i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(long i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(long long i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(unsigned i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(unsigned long i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(unsigned long long i) : JsonValue(static_cast<double>(i)) {}
  JsonValue(const std::string& s) : JsonValue(std::string_view(s)) {}
  JsonValue(std::string_view s) { set_string(s); }
  JsonValue(const char* s) : JsonValue(std::string_view(s)) {}
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept {
    std::memcpy(b_, other.b_, sizeof b_);
    other.b_[kTag] = 0;
  }
  JsonValue& operator=(const JsonValue& other) {
    if (this != &other) *this = JsonValue(other);
    return *this;
  }
  // Taken before this value lets go of its own, so that it may be a value this one holds.
  JsonValue& operator=(JsonValue&& other) noexcept {
    char taken[sizeof b_];
    std::memcpy(taken, other.b_, sizeof b_);
    other.b_[kTag] = 0;
    if (owns()) release();
    std::memcpy(b_, taken, sizeof b_);
    return *this;
  }
  ~JsonValue() {
    if (owns()) release();
  }

  static JsonValue array();
  static JsonValue object();

  Kind kind() const { return static_cast<Kind>(tag() & 7); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one of the wrong kind is a programming error.
  bool as_bool() const { return b_[0] != 0; }
  double as_number() const {
    double d;
    std::memcpy(&d, b_, sizeof d);
    return d;
  }
  // The bytes stay valid while the value holds this string.
  std::string_view as_string() const {
    if (tag() & kShort) return std::string_view(b_, tag() >> 4);
    return std::string_view(pointer<const char>(), word1() & kSizeMask);
  }
  const JsonArray& as_array() const { return *pointer<const JsonArray>(); }
  JsonArray& as_array() { return *pointer<JsonArray>(); }
  const JsonObject& as_object() const { return *pointer<const JsonObject>(); }
  JsonObject& as_object() { return *pointer<JsonObject>(); }

  // Appends to an array value; does nothing on other kinds.
  void push(JsonValue v);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonKey;

  // Sixteen bytes: the last holds the kind in its low three bits. A string of up to 15 bytes
  // is kept in the bytes before it, with kShort set and its length in the high four bits;
  // a longer one is a pointer to exactly its bytes and its size in the seven bytes after.
  // Arrays and objects are a pointer to their vector. Null is all kind bits clear.
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kShort = 8;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;

  explicit JsonValue(Kind k) { b_[kTag] = static_cast<char>(k); }
  unsigned char tag() const { return static_cast<unsigned char>(b_[kTag]); }
  // A long string, an array or an object: the kinds whose memory this value owns.
  bool owns() const { return static_cast<unsigned>(tag() - static_cast<unsigned char>(Kind::String)) < 3; }
  std::uint64_t word1() const {
    std::uint64_t w;
    std::memcpy(&w, b_ + 8, sizeof w);
    return w;
  }
  template <class T>
  T* pointer() const {
    T* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }
  void set_pointer(const void* p) { std::memcpy(b_, &p, sizeof p); }
  void set_string(std::string_view s);
  void release();

  alignas(8) char b_[16] = {};
};

// An object member's name, held as a string value is: a member is then 32 bytes, and a parse
// carves long names from the same blocks as its strings. A moved-from name is empty.
class JsonKey {
 public:
  JsonKey() { set_empty(); }
  JsonKey(std::string_view s) : s_(s) {}
  JsonKey(const std::string& s) : s_(std::string_view(s)) {}
  JsonKey(const char* s) : s_(std::string_view(s)) {}
  JsonKey(const JsonKey&) = default;
  JsonKey& operator=(const JsonKey&) = default;
  JsonKey(JsonKey&& other) noexcept : s_(std::move(other.s_)) { other.set_empty(); }
  JsonKey& operator=(JsonKey&& other) noexcept {
    if (this != &other) {
      s_ = std::move(other.s_);
      other.set_empty();
    }
    return *this;
  }

  std::string_view view() const { return s_.as_string(); }
  operator std::string_view() const { return view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }

  // One of each: a second, JsonKey against JsonKey, would make `key == "text"` ambiguous.
  friend bool operator==(const JsonKey& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const JsonKey& a, std::string_view b) { return a.view() <=> b; }

 private:
  void set_empty() { s_.b_[JsonValue::kTag] = static_cast<char>(static_cast<unsigned char>(JsonValue::Kind::String) | JsonValue::kShort); }

  JsonValue s_;
};
std::ostream& operator<<(std::ostream& os, const JsonKey& key);

struct JsonMember {
  JsonKey key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline JsonValue::JsonValue(JsonArray a) : JsonValue(Kind::Array) { set_pointer(new JsonArray(std::move(a))); }
inline JsonValue::JsonValue(JsonObject o) : JsonValue(Kind::Object) { set_pointer(new JsonObject(std::move(o))); }
inline JsonValue JsonValue::array() { return JsonValue(JsonArray{}); }
inline JsonValue JsonValue::object() { return JsonValue(JsonObject{}); }

// Nesting deeper than this is a parse error, so hostile input cannot exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Parses UTF-8 JSON text; on failure the error is a positioned Chinese message.
Result<JsonValue, std::string> json_parse(std::string_view text);

struct JsonParseOptions {
  // Equal member names in one object (compared after unescaping) fail the parse at the
  // earliest repeat, "位置 {}：成员名 \"{}\" 重复". json_get reads the first of them, while
  // JSON.parse and Python keep the last, so a reader that must agree with them refuses both.
  // A syntax error anywhere is reported instead.
  bool reject_duplicate_keys = false;
  // Only standard JSON, as JSON.parse reads it: a number with a leading zero ("012"), a point
  // without digits on both sides ("1.", ".5", "-.5") and a character below U+0020 left raw in
  // a string fail at their position, "位置 {}：非法数字" and "位置 {}：字符串含未转义的控制字符
  // U+00XX", where the lenient reading keeps them.
  bool standard = false;
};
Result<JsonValue, std::string> json_parse(std::string_view text, const JsonParseOptions& options);

// ---- Writing ----------------------------------------------------------------------------

// The order of an object's members in the text: by key bytes (stable, so equal keys keep
// their order), or as they were built.
enum class JsonKeyOrder { sorted, insertion };
// One line without spaces, or two-space indent with ": " after keys and no final line feed.
enum class JsonLayout { compact, pretty };
struct JsonFormat {
  JsonKeyOrder order;
  JsonLayout layout;
};
// The two forms: compact for text that is compared or hashed, pretty for people to read.
inline constexpr JsonFormat kJsonCompact{JsonKeyOrder::sorted, JsonLayout::compact};
inline constexpr JsonFormat kJsonPretty{JsonKeyOrder::insertion, JsonLayout::pretty};
// Compact, members as built: the page files (data.js, kb.js) keep the order they were made in.
inline constexpr JsonFormat kJsonCompactInOrder{JsonKeyOrder::insertion, JsonLayout::compact};

// Where json_write puts its text. The text is always built in a string: a JsonStringSink
// appends to the caller's, a JsonUpdateSink passes pieces of its own on to a consumer, so
// a large value is hashed without its whole text in memory. Everything written has reached
// the destination when write() or json_write() returns.
class JsonSink {
 public:
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  // Text between values, such as the frame around values written one by one.
  void write(std::string_view bytes) {
    text_ += bytes;
    pass_on();
  }
  // For the writer: the text not yet passed on, and the size at which to pass it on.
  std::string& text() { return text_; }
  std::size_t piece_size() const { return piece_size_; }
  // Hands the gathered text to the destination; a string sink is the destination itself.
  virtual void pass_on() {}

 protected:
  JsonSink(std::string& text, std::size_t piece_size) : text_(text), piece_size_(piece_size) {}
  ~JsonSink() = default;

 private:
  std::string& text_;
  std::size_t piece_size_;
};

// Appends to a string.
class JsonStringSink final : public JsonSink {
 public:
  explicit JsonStringSink(std::string& out) : JsonSink(out, static_cast<std::size_t>(-1)) {}
};

// Feeds consumer.update(std::string_view) in pieces of about 64 KiB.
template <class Consumer>
class JsonUpdateSink final : public JsonSink {
 public:
  explicit JsonUpdateSink(Consumer& consumer) : JsonSink(pending_, kPiece), consumer_(consumer) {}
  void pass_on() override {
    consumer_.update(std::string_view(pending_));
    pending_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::string pending_;
  Consumer& consumer_;
};

// The one JSON writer. It keeps its own stack of open containers, so values built in code
// can nest arbitrarily deep without exhausting the call stack.
void json_write(JsonSink& sink, const JsonValue& v, JsonFormat format = kJsonCompact);
std::string json_to_string(const JsonValue& v, JsonFormat format = kJsonCompact);
std::string json_to_string_pretty(const JsonValue& v);

// First member with the key, or null when v is not an object or has no such member.
const JsonValue* json_get(const JsonValue& v, std::string_view key);
JsonValue* json_get(JsonValue& v, std::string_view key);
// Replaces the first member with the key in place, else appends; no-op on non-objects.
void json_set(JsonValue& obj, std::string_view key, JsonValue value);
// The text of a string value.
std::optional<std::string> json_as_str(const JsonValue* v);

// ---- Member readings --------------------------------------------------------------------
// A missing value, a value of another kind and a member of a holder that is no object all
// read as "".

// The string of a value.
std::string json_text(const JsonValue* v);
// The string of a member.
std::string json_text(const JsonValue& holder, std::string_view key);
// The same with White_Space trimmed from both ends.
std::string json_trimmed_text(const JsonValue* v);
std::string json_trimmed_text(const JsonValue& holder, std::string_view key);
// The member's string when it is a non-empty string, else the fallback.
std::string json_text_or(const JsonValue& holder, std::string_view key, std::string_view fallback);

// Number and string text as the writer emits them (for texts that quote one value).
void json_write_number(std::string& out, double x);
void json_write_string(std::string& out, std::string_view s);

}  // namespace la
