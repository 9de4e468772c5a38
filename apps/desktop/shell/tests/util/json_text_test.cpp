// The one bounded parse of outside JSON: the depth bound and its error id, and the form that
// answers nothing agreeing with the one that throws.
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirevol {
namespace {

using nlohmann::json;

TEST(JsonLimits, NestingDeeperThan512IsRefused) {
  EXPECT_NO_THROW(parse_json_bounded(std::string(512, '[') + std::string(512, ']')));
  try {
    parse_json_bounded(std::string(513, '[') + std::string(513, ']'));
    ADD_FAILURE() << "nesting past the bound was parsed";
  } catch (const json::exception& e) {
    EXPECT_EQ(e.id, kJsonTooDeepId);
    EXPECT_STREQ(e.what(), "[json.exception.out_of_range.490] JSON nested deeper than 512 levels");
  }
  try {
    parse_json_bounded("[1e500]");
  } catch (const json::exception& e) {
    EXPECT_NE(e.id, kJsonTooDeepId) << "a number overflow is no nesting fault";
  }
}

// A refusal names the byte where reading stopped, counted from 1.
TEST(JsonLimits, AParseErrorNamesTheByteWhereReadingStopped) {
  const struct {
    std::string text;
    size_t byte;
  } kCases[] = {
      {"", 1}, {"[1,]", 4}, {"{} x", 4}, {"[\"a\x01\"]", 4}, {"{\"a\" 1}", 6}, {"\"open", 6}, {"[1e500]", 7},
  };
  for (const auto& c : kCases) {
    try {
      parse_json_bounded(c.text);
      ADD_FAILURE() << c.text << " was parsed";
    } catch (const json::parse_error& e) {
      EXPECT_EQ(e.byte, c.byte) << c.text << ": " << e.what();
    }
  }
}

// {"k":{"k":…1…}} with `depth` objects.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  return text + "1" + std::string(size_t(depth), '}');
}

TEST(JsonLimits, TheFormWithoutExceptionsRefusesWhatTheThrowingOneRefuses) {
  struct Case {
    std::string name, text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"an object", R"({"a":[1,"二"]})", true},
      {"a bare scalar", "null", true},
      {"arrays at the bound", std::string(512, '[') + std::string(512, ']'), true},
      {"arrays past the bound", std::string(513, '[') + std::string(513, ']'), false},
      {"objects at the bound", nested_objects(512), true},
      {"objects past the bound", nested_objects(513), false},
      {"a number overflow", "[1e500]", false},
      {"no text", "", false},
      {"text after the value", "{} x", false},
      {"not JSON", "window.BANK=[]", false},
  };
  for (const auto& c : cases) {
    const auto lenient = try_parse_json_bounded(c.text);
    EXPECT_EQ(lenient.has_value(), c.valid) << c.name;
    bool threw = false;
    try {
      const json value = parse_json_bounded(c.text);
      if (lenient) {
        EXPECT_EQ(*lenient, value) << c.name;
      }
    } catch (const json::exception&) {
      threw = true;
    }
    EXPECT_EQ(threw, !c.valid) << c.name;
  }
}

// The value with the kind of every number spelled out: the library keeps unsigned, signed and
// floating numbers apart, and a value that compares equal may still be of another kind.
std::string typed(const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : v.items()) out += dump_json(key) + ":" + typed(item) + ",";
      return out + "}";
    }
    case json::value_t::array: {
      std::string out = "[";
      for (const auto& item : v) out += typed(item) + ",";
      return out + "]";
    }
    case json::value_t::number_unsigned: return "u" + dump_json(v);
    case json::value_t::number_integer: return "i" + dump_json(v);
    case json::value_t::number_float: return "f" + dump_json(v);
    default: return dump_json(v);
  }
}

// The bounded parse reads every text as the library reads it, value, kinds of number and refusals
// alike. Strings are also tried with each piece at every place in and around an eight-byte block,
// since plain runs are scanned a block at a time.
TEST(JsonLimits, ReadsEveryTextAsTheLibraryDoes) {
  std::vector<std::string> texts = {
      "{}", "[]", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n", R"({"a":1,"a":[2],"b":{"a":3},"a":"last"})",
      R"([true,false,null])", "true", "\"\"", "7", "-0", "0", "-7", "123456789012345678", "-123456789012345678",
      "1234567890123456789", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e5", "1E+5", "2.5e-3", "[0,-0,10,-10,0.1]",
      // refused
      "", " ", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "[1 2]", "{} x", "01", "-01", "1.", ".5", "+1", "-",
      "1e", "1e500", "tru", "nul", "truex", "[", "{", "\"open", "\xEF\xBB\xBF{}", "[\"a\"]]", "{\"a\":}"};
  const std::vector<std::string> pieces = {
      "", "plain", "\\\"\\\\\\/\\b\\f\\n\\r\\t", "\\u0041\\u00e9\\u4E2D\\uD83D\\uDE00\\u0000", "引号😀é", "\x7F",
      // refused
      "\\uD800", "\\uDC00x", "\\uD800\\u0041", "\\uD83D", "\\u12", "\\u12G4", "\\x", "\\", "\x01", "\x1F", "\"",
      "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\xFF"};
  for (const auto& piece : pieces) {
    for (size_t before = 0; before <= 17; ++before) {
      const std::string inner = std::string(before, 'a') + piece + std::string(17 - before, 'b');
      texts.push_back("[\"" + inner + "\"]");
      texts.push_back("{\"" + inner + "\":\"" + inner + "\"}");
    }
  }
  int refused = 0;
  for (const auto& text : texts) {
    const json expected = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (expected.is_discarded()) {
      ++refused;
      EXPECT_THROW(parse_json_bounded(text), json::exception) << text;
      continue;
    }
    try {
      EXPECT_EQ(typed(parse_json_bounded(text)), typed(expected)) << text;
    } catch (const json::exception& e) {
      ADD_FAILURE() << text << ": " << e.what();
    }
  }
  EXPECT_GT(refused, 30) << "the table keeps its refused texts";
}

// The library's own compact writer, as the shell's writers must write.
std::string library_dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The JSON string writer against the library's own writer, byte for byte; text that is not
// UTF-8 leaves the output as it was. Each piece is tried at every place in and around an
// eight-byte block (the writer copies plain ASCII a block at a time).
TEST(JsonStringWriter, WritesWhatTheLibraryWrites) {
  std::vector<std::string> pieces = {"", "plain", "引号\"与\\反斜杠", "😀é光", "\x7F", "</script>", "\\u0041"};
  for (int b = 0; b < 0x20; ++b) pieces.push_back(std::string(1, char(b)));
  for (const auto& piece : pieces) {
    for (size_t before = 0; before <= 17; ++before) {
      const std::string text = std::string(before, 'a') + piece + "tail";
      std::string out = "[";
      ASSERT_TRUE(append_json_string(out, text)) << text;
      EXPECT_EQ(out, "[" + library_dump(json(text))) << text;
    }
  }
  const std::string bad[] = {"\x80", "\xE5\x85", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xE5\x85\xC0", "\xF4\x90\x80\x80", "\xFF"};
  for (const auto& piece : bad) {
    for (const char filler : {'a', '"'}) {
      for (size_t before = 0; before <= 17; ++before) {
        const std::string text = std::string(before, filler) + piece + "tail";
        std::string out = "[";
        EXPECT_FALSE(append_json_string(out, text)) << filler << " " << before;
        EXPECT_EQ(out, "[") << filler << " " << before;
      }
    }
  }
}

// About `size` bytes of 光: a power of two is never a multiple of three, so every slice boundary
// the string writer may use (its slices are powers of two) falls inside a character.
std::string text_across_slices(size_t size) {
  std::string text;
  while (text.size() < size) text += "光";
  return text;
}

// The compact writer against the library's, byte for byte, on every kind of value: strings go
// through the string writer, the rest (and text that is not UTF-8) through the library.
// An answer carrying files of text is megabytes: the writer must not take room for the worst
// case of every byte (six times the text) to write it.
TEST(JsonStringWriter, TakesRoomNearTheTextNotItsWorstCase) {
  const std::string text = std::string(4 << 20, 'a') + "\"\n中";
  std::string out;
  ASSERT_TRUE(append_json_string(out, text));
  EXPECT_EQ(out, json(text).dump());
  EXPECT_LT(out.capacity(), text.size() + text.size() / 2);
}

TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  const std::string not_utf8 = "a\xff" "b\xE5\x85";
  const std::vector<std::pair<std::string, json>> cases = {
      {"null", nullptr},
      {"booleans", json::array({true, false})},
      {"numbers", json::array({0, -1, 18446744073709551615u, -9223372036854775807 - 1, 0.1, -0.0, 1e300, 2.5e-8})},
      {"empty containers", json::array({json::object(), json::array(), ""})},
      {"nested", json{{"b", json::array({1, json{{"z", nullptr}, {"a", "二"}}})}, {"a", json::object()}}},
      {"escapes", json::array({"\"\\\b\f\n\r\t\x01\x1f\x7f</script>"})},
      {"text that is not UTF-8", json::array({not_utf8, "ok"})},
      {"a key that is not UTF-8", json{{not_utf8, 1}, {"光", not_utf8}}},
      {"binary", json::binary({1, 2, 3}, 7)},
      {"a long text", json{{"dataText", text_across_slices(300000)}, {"ok", true}}},
      {"a long text of escapes", json::array({std::string(200000, '\x01') + std::string(70000, '"')})},
      {"a long text that is not UTF-8 at its end", json::array({text_across_slices(200000) + "\xC3"})},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(dump_json(value), library_dump(value)) << name;
    std::string out = "{\"v\":";
    append_json(out, value);
    EXPECT_EQ(out, "{\"v\":" + library_dump(value)) << name;
  }
}

}  // namespace
}  // namespace mirevol
