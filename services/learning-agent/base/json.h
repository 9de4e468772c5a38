// The agent's JSON model: a tagged value with insertion-ordered object members, a parser
// that reports byte positions, the one writer (to a string or any sink with update(bytes),
// such as a hasher) and the member readings the agent's files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <compare>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace la {

class JsonValue;
struct JsonMember;

namespace json_detail {
// Room for n bytes, 8-aligned, from the blocks of the parse running on this thread, and in
// `at` the piece's offset in its block (never 0); null when none runs or n is too large to
// share a block.
void* carve(std::size_t n, std::uint16_t& at);
// Lets go of a piece carve() gave out; its block is freed with its last piece.
void drop(const void* piece, std::uint16_t at) noexcept;
// Marks the constructor a parse uses for a container's exactly known elements.
struct Carved {};
}  // namespace json_detail

// The elements of an array or members of an object, in sixteen bytes so that a value holds
// them in place: a pointer, a 32-bit size and, for elements carved from a parse's blocks (then
// exactly that many), their offset in the block; elements allocated alone follow a word
// holding the capacity.
// The vector operations the agent uses, with pointers as iterators.
template <class T>
class JsonList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  JsonList() noexcept {}
  JsonList(std::initializer_list<T> items) : JsonList(items.begin(), items.end()) {}
  template <std::input_iterator It>
  JsonList(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  // Takes the n elements at first, into a piece of the running parse's blocks when they fit.
  JsonList(json_detail::Carved, T* first, size_type n) {
    if (n == 0) return;
    void* piece = json_detail::carve(n * sizeof(T), carved_at_);
    if (piece) {
      data_ = static_cast<T*>(piece);
    } else {
      data_ = allocate(n);
    }
    for (size_type i = 0; i < n; ++i) new (data_ + i) T(std::move(first[i]));
    size_ = static_cast<std::uint32_t>(n);
  }
  JsonList(const JsonList& other) : JsonList(other.begin(), other.end()) {}
  JsonList(JsonList&& other) noexcept : data_(other.data_), size_(other.size_), carved_at_(other.carved_at_) {
    other.forget();
  }
  JsonList& operator=(const JsonList& other) {
    if (this != &other) *this = JsonList(other);
    return *this;
  }
  // Taken before this list lets go of its own, so that other may live inside one of them.
  JsonList& operator=(JsonList&& other) noexcept {
    T* data = other.data_;
    const std::uint32_t size = other.size_;
    const std::uint16_t carved_at = other.carved_at_;
    other.forget();
    free_all();
    data_ = data;
    size_ = size;
    carved_at_ = carved_at;
    return *this;
  }
  ~JsonList() { free_all(); }

  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  const T* cbegin() const noexcept { return data_; }
  const T* cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_type capacity() const noexcept {
    if (carved_at_ || !data_) return size_;
    size_type cap;
    std::memcpy(&cap, reinterpret_cast<const char*>(data_) - kHeader, sizeof cap);
    return cap;
  }

  T& operator[](size_type i) { return data_[i]; }
  const T& operator[](size_type i) const { return data_[i]; }
  T& at(size_type i) {
    if (i >= size_) throw std::out_of_range("JsonList::at");
    return data_[i];
  }
  const T& at(size_type i) const { return const_cast<JsonList&>(*this).at(i); }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_type n) {
    if (n > capacity()) move_to(n);
  }
  // New storage is made before the old is left, so args may name an element of this list.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) {
      if (size_ == kMaxSize) throw std::length_error("JsonList");
      const size_type cap = std::min<size_type>(kMaxSize, std::max<size_type>(4, 2 * size_type{size_}));
      T* fresh = allocate(cap);
      new (fresh + size_) T(std::forward<Args>(args)...);
      relocate_to(fresh);
    } else {
      new (data_ + size_) T(std::forward<Args>(args)...);
    }
    return data_[size_++];
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() { data_[--size_].~T(); }
  void clear() noexcept {
    while (size_) data_[--size_].~T();
  }
  void resize(size_type n) {
    while (size_ > n) pop_back();
    reserve(n);
    while (size_ < n) emplace_back();
  }
  T* insert(const T* at, T v) {
    const difference_type i = at - data_;
    emplace_back(std::move(v));
    std::rotate(data_ + i, data_ + size_ - 1, data_ + size_);
    return data_ + i;
  }
  T* erase(const T* first, const T* last) {
    T* to = data_ + (first - data_);
    T* from = data_ + (last - data_);
    T* const kept_end = std::move(from, end(), to);
    while (end() != kept_end) pop_back();
    return to;
  }
  T* erase(const T* at) { return erase(at, at + 1); }

  friend bool operator==(const JsonList& a, const JsonList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  static constexpr std::size_t kHeader = sizeof(std::size_t);
  static constexpr size_type kMaxSize = 0xFFFFFFFFu;

  static T* allocate(size_type cap) {
    char* raw = static_cast<char*>(::operator new(kHeader + cap * sizeof(T)));
    std::memcpy(raw, &cap, sizeof cap);
    return reinterpret_cast<T*>(raw + kHeader);
  }
  // The elements move to fresh storage of more room; the old storage is let go.
  void relocate_to(T* fresh) {
    for (size_type i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    free_storage();
    data_ = fresh;
    carved_at_ = 0;
  }
  void move_to(size_type cap) { relocate_to(allocate(cap)); }
  void free_storage() noexcept {
    if (!data_) return;
    if (carved_at_) {
      json_detail::drop(data_, carved_at_);
    } else {
      ::operator delete(reinterpret_cast<char*>(data_) - kHeader);
    }
  }
  void free_all() noexcept {
    clear();
    free_storage();
    data_ = nullptr;
  }
  void forget() noexcept {
    data_ = nullptr;
    size_ = 0;
    carved_at_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint16_t carved_at_ = 0;
  // The last two bytes are never written here: in a value, the last holds its kind.
  std::uint8_t outer_[2];
};

using JsonArray = JsonList<JsonValue>;
using JsonObject = JsonList<JsonMember>;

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
  const JsonArray& as_array() const { return *std::launder(reinterpret_cast<const JsonArray*>(b_)); }
  JsonArray& as_array() { return *std::launder(reinterpret_cast<JsonArray*>(b_)); }
  const JsonObject& as_object() const { return *std::launder(reinterpret_cast<const JsonObject*>(b_)); }
  JsonObject& as_object() { return *std::launder(reinterpret_cast<JsonObject*>(b_)); }

  // Appends to an array value; does nothing on other kinds.
  void push(JsonValue v);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonKey;

  // Sixteen bytes: the last holds the kind in its low three bits. A string of up to 15 bytes
  // is kept in the bytes before it, with kShort set and its length in the high four bits;
  // a longer one is a pointer to exactly its bytes and its size in the five bytes after; when
  // they are a piece of a parse's blocks, kCarved is set and the two bytes before the kind hold
  // the piece's offset in its block. Arrays and objects are their JsonList, which leaves the
  // last byte alone. Null is all kind bits clear.
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kShort = 8;
  static constexpr unsigned char kCarved = 16;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 40) - 1;

  explicit JsonValue(Kind k) { b_[kTag] = static_cast<char>(k); }
  unsigned char tag() const { return static_cast<unsigned char>(b_[kTag]); }
  // A long string, an array or an object: the kinds whose memory this value owns.
  bool owns() const { return !(tag() & kShort) && (tag() & 7) >= static_cast<unsigned char>(Kind::String); }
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

  // One exact overload for each kind of right-hand side: with only the string_view one, C++20's
  // reversed candidates make key-to-key comparisons ambiguous, and a key-to-key one alone
  // would make `key == "text"` ambiguous.
  friend bool operator==(const JsonKey& a, const JsonKey& b) { return a.view() == b.view(); }
  friend bool operator==(const JsonKey& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator==(const JsonKey& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const JsonKey& a, const JsonKey& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const JsonKey& a, std::string_view b) { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const JsonKey& a, const std::string& b) { return a.view() <=> std::string_view(b); }
  friend std::strong_ordering operator<=>(const JsonKey& a, const char* b) { return a.view() <=> std::string_view(b); }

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

// The kind is stored after the list is made: making it may clobber all sixteen bytes.
inline JsonValue::JsonValue(JsonArray a) {
  new (b_) JsonArray(std::move(a));
  b_[kTag] = static_cast<char>(Kind::Array);
}
inline JsonValue::JsonValue(JsonObject o) {
  new (b_) JsonObject(std::move(o));
  b_[kTag] = static_cast<char>(Kind::Object);
}
static_assert(sizeof(JsonValue) == 16 && sizeof(JsonArray) == 16 && sizeof(JsonMember) == 32);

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
