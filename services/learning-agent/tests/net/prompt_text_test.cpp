/*
 * Checks that writing a JSON value as an escaped string in one pass gives exactly the bytes of the
 * slower two-step way: lay the value out prettily, then escape that text as a JSON string. The
 * two-step helper is the reference both tests compare with, first for single values and then for
 * an object whose last member is a list kept elsewhere. Output is appended to a string that
 * already holds text, so a writer that cleared or overwrote it would fail.
 */
#include "net/prompt_text.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace la {
namespace {

// What the body carried before: the pretty text, then that text escaped as a string.
std::string laid_out_then_escaped(const JsonValue& v) {
  std::string out;
  json_write_string(out, json_to_string_pretty(v));
  return out;
}

// Wraps the value from the inside out, objects on even steps and arrays on odd ones: nested(2) is
// [{"k0": "底"}]. Alternating makes both kinds of bracket and indentation occur at depth.
JsonValue nested(std::size_t depth) {
  JsonValue v = "底";
  for (std::size_t i = 0; i < depth; ++i) {
    JsonValue holder = i % 2 ? JsonValue::array() : JsonValue::object();
    if (holder.is_array()) holder.push(std::move(v));
    else json_set(holder, "k" + std::to_string(i), std::move(v));
    v = std::move(holder);
  }
  return v;
}

TEST(PromptText, SameBytesAsTheLayoutEscapedAfterwards) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  std::string long_text;  // long enough for the 16-byte scan, with stops at both ends of a block
  // The run of 0 to 16 letters shifts the following quotes, backslash and line breaks by a
  // different amount each round, so they meet the 16-byte blocks at varying places.
  for (int i = 0; i < 40; ++i) long_text += "光合作用在叶绿体中进行\n\n\"引\\号\"" + std::string(i % 17, 'a');
  struct Case {
    const char* name;
    JsonValue value;
  };
  const std::vector<Case> cases = {
      {"scalars", json_parse(R"([null,true,false,0,-0.5,1e300,123456789012,"",{},[]])").value()},
      {"escapes in values and keys",
       json_parse(R"({"a\"b\\c\nd": "x\"y\\z\b\f\n\r\t\u0001\u001f\u007f", "": {"": []}})").value()},
      {"every control byte", JsonValue(every_control)},
      {"a bare string", JsonValue("纯文本 \"q\"")},
      {"a bare number", JsonValue(2.5)},
      {"a long excerpt among members",
       json_parse(R"({"instruction":"只输出 JSON。","sources":[{"title":"笔记","type":"md"}],"n":3})").value()},
      {"deep nesting", nested(40)},
      {"empty containers nested", json_parse(R"({"a":[[],{},[{}],{"b":[]}]})").value()},
  };
  for (const Case& c : cases) {
    std::string got = "前缀";
    write_pretty_as_string(got, c.value);
    EXPECT_EQ(got, "前缀" + laid_out_then_escaped(c.value)) << c.name;
  }
  // Takes the "long excerpt" row by its index, so a row added or moved before it would make this
  // pick another value.
  JsonValue with_long = cases[5].value;
  json_set(json_get(with_long, "sources")->as_array()[0], "text", long_text);
  std::string got;
  write_pretty_as_string(got, with_long);
  EXPECT_EQ(got, laid_out_then_escaped(with_long));
  // Every suffix of the long text, so each stop byte falls at every place in a 16-byte block.
  for (std::size_t from = 0; from < 40; ++from) {
    // The first characters take three bytes each, so many of these offsets start inside a
    // character. Both writers get the same broken UTF-8 and must still agree.
    const JsonValue tail(std::string_view(long_text).substr(from));
    std::string one;
    write_pretty_as_string(one, tail);
    ASSERT_EQ(one, laid_out_then_escaped(tail)) << "from " << from;
  }
}

TEST(PromptText, ListHeldElsewhereWritesAsTheLastMember) {
  const JsonValue items = json_parse(R"([{"title":"笔记","type":"md","text":"第一段\n\n\"第二段\"\t"},)"
                                     R"({"title":"b","nested":{"deep":[1,[2,{}],[]]}},"plain",[]])").value();
  struct Case {
    const char* name;
    const char* members;
    std::size_t items;  // the first this many of `items`
  };
  const std::vector<Case> cases = {
      {"no members, no items", "{}", 0},
      {"members, no items", R"({"instruction":"只输出 JSON。","n":3})", 0},
      {"no members, every item", "{}", 4},
      {"nested members, one item", R"({"structure":{"chapters":10,"range":"4-6"},"list":[[],{"a":null}]})", 1},
      {"members, every item", R"({"topic":"光合作用","plateTarget":6})", 4},
  };
  for (const Case& c : cases) {
    const JsonValue members = json_parse(c.members).value();
    const std::span<const JsonValue> list(items.as_array().data(), c.items);
    JsonValue whole = members;
    // Builds the expected object the plain way, by copying the items into a real "sources" array
    // added after the other members. The writer under test gets only a span over `items`, and must
    // place the commas and line breaks correctly even when members, list or both are empty.
    JsonValue array = JsonValue::array();
    for (const JsonValue& item : list) array.push(item);
    json_set(whole, "sources", std::move(array));
    std::string got = "前缀";
    write_pretty_as_string(got, PromptObject{members, "sources", list});
    EXPECT_EQ(got, "前缀" + laid_out_then_escaped(whole)) << c.name;
  }
}

}  // namespace
}  // namespace la
