#include "net/prompt_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace la {
namespace {

// The first byte at or after p that the writer escapes: '"', '\\' or one below 0x20.
const char* next_escaped(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(w, control_max), w));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

// A string of the pretty text, escaped once by the writer and once more as part of the text:
// '"' stands as \\\" , '\\' as \\\\ , a line feed as \\n , a control byte as \\u00XX.
void put_string_twice_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\\"";
  const char* in = s.data();
  const char* const end = in + s.size();
  for (;;) {
    const char* stop = next_escaped(in, end);
    out.append(in, static_cast<std::size_t>(stop - in));
    if (stop == end) break;
    const unsigned char c = static_cast<unsigned char>(*stop);
    in = stop + 1;
    switch (c) {
      case '"': out += "\\\\\\\""; break;
      case '\\': out += "\\\\\\\\"; break;
      case '\b': out += "\\\\b"; break;
      case '\f': out += "\\\\f"; break;
      case '\n': out += "\\\\n"; break;
      case '\r': out += "\\\\r"; break;
      case '\t': out += "\\\\t"; break;
      default: {
        const char u[] = {'\\', '\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out += "\\\"";
}

// A line feed of the layout, escaped, then two spaces per level.
void put_indent(std::string& out, std::size_t depth) {
  out += "\\n";
  out.append(2 * depth, ' ');
}

void put_scalar(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::Number: json_write_number(out, v.as_number()); break;  // no byte of it is escaped
    case JsonValue::Kind::String: put_string_twice_escaped(out, v.as_string()); break;
    default: break;
  }
}

std::size_t container_size(const JsonValue& v) { return v.is_array() ? v.as_array().size() : v.as_object().size(); }

// Room for the text in one piece: string bytes as they are plus a little for their escapes,
// and a line of indent per value. A short guess costs one more growth, never a wrong byte.
std::size_t size_guess(const JsonValue& root) {
  std::size_t total = 0;
  std::vector<std::pair<const JsonValue*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    total += 2 * depth + 8;
    if (v->is_string()) {
      total += v->as_string().size() + v->as_string().size() / 16;
    } else if (v->is_array()) {
      for (const JsonValue& c : v->as_array()) todo.push_back({&c, depth + 1});
    } else if (v->is_object()) {
      for (const JsonMember& m : v->as_object()) {
        total += m.key.size() + 8;
        todo.push_back({&m.value, depth + 1});
      }
    }
  }
  return total;
}

struct Open {
  const JsonValue* container;
  std::size_t next;  // index of the next child to write
};

// The layout of the one writer's pretty form (insertion order, two-space indent, ": " after
// keys, no final line feed) for a value that sits `base` levels deep, with an explicit stack
// as there, so depth costs no call stack.
void put_value(std::string& out, const JsonValue& root, std::size_t base) {
  std::vector<Open> stack;
  auto open = [&](const JsonValue& v) {
    if (!v.is_array() && !v.is_object()) return put_scalar(out, v);
    if (container_size(v) == 0) {
      out += v.is_array() ? "[]" : "{}";
      return;
    }
    out += v.is_array() ? '[' : '{';
    stack.push_back({&v, 0});
  };
  open(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    const JsonValue& c = *top.container;
    if (top.next == container_size(c)) {
      put_indent(out, base + stack.size() - 1);
      out += c.is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next) out += ',';
    put_indent(out, base + stack.size());
    const JsonValue* child;
    if (c.is_array()) {
      child = &c.as_array()[top.next];
    } else {
      const JsonMember& m = c.as_object()[top.next];
      put_string_twice_escaped(out, m.key);
      out += ": ";
      child = &m.value;
    }
    ++top.next;
    open(*child);  // may grow the stack: `top` is not used after this
  }
}

}  // namespace

void write_pretty_as_string(std::string& out, const JsonValue& v) {
  out.reserve(out.size() + size_guess(v) + 2);
  out += '"';
  put_value(out, v, 0);
  out += '"';
}

void write_pretty_as_string(std::string& out, const PromptObject& object) {
  std::size_t room = size_guess(object.members) + object.list_key.size() + 16;
  for (const JsonValue& item : object.list) room += size_guess(item) + 8;
  out.reserve(out.size() + room);
  out += "\"{";
  std::size_t n = 0;
  if (object.members.is_object())
    for (const JsonMember& m : object.members.as_object()) {
      out += n++ ? "," : "";
      put_indent(out, 1);
      put_string_twice_escaped(out, m.key);
      out += ": ";
      put_value(out, m.value, 1);
    }
  out += n ? "," : "";
  put_indent(out, 1);
  put_string_twice_escaped(out, object.list_key);
  out += ": ";
  if (object.list.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < object.list.size(); ++i) {
      out += i ? "," : "";
      put_indent(out, 2);
      put_value(out, object.list[i], 2);
    }
    put_indent(out, 1);
    out += ']';
  }
  put_indent(out, 0);
  out += "}\"";
}

}  // namespace la
