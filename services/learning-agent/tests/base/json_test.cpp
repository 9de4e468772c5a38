#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace la {
namespace {

std::string zeros(std::size_t n) { return std::string(n, '0'); }

JsonValue parse_ok(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << "input: " << text << "\nerror: " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : JsonValue();
}

std::string parse_error(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_FALSE(r.ok()) << "input parsed: " << text;
  return r.ok() ? std::string() : r.error();
}

std::string number_text(double x) {
  std::string out;
  json_write_number(out, x);
  return out;
}

std::string string_text(std::string_view s) {
  std::string out;
  json_write_string(out, s);
  return out;
}

// Tears a deep value down level by level: the implicit destructor would recurse once per level.
void dismantle(JsonValue v) {
  while (v.is_array() && !v.as_array().empty()) {
    JsonValue inner = std::move(v.as_array().front());
    v = std::move(inner);
  }
}

// ---- writers ----

TEST(JsonWrite, NumberText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    std::string text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {3, "3"},
      {-42, "-42"},
      {std::ldexp(1.0, 53) + 2, "9007199254740994"},
      {std::ldexp(1.0, 60), "1152921504606846976"},
      {std::ldexp(1.0, 63), "9223372036854775808"},
      {-std::ldexp(1.0, 63), "-9223372036854775808"},
      {std::ldexp(1.0, 64), "18446744073709551616"},
      {999999999999999868928.0, "999999999999999868928"},  // the largest double below 1e21, exact
      {1e21, "1" + zeros(21)},
      {std::ldexp(1.0, 70), "11805916207174113" + zeros(5)},  // shortest digits from 1e21 on
      {-1e300, "-1" + zeros(300)},
      {1.7976931348623157e308, "17976931348623157" + zeros(292)},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {-1.5e-10, "-0.00000000015"},
      {5e-324, "0." + zeros(323) + "5"},
      {4503599627370495.5, "4503599627370495.5"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << "x = " << c.x;
}

// The shortest digits that read back as x, by printf's correctly rounded conversion at each
// precision in turn, and the decimal exponent of the first: x ~ d1.d2d3... * 10^exp10.
std::pair<std::string, int> shortest_digits(double x) {
  char buf[64];
  for (int precision = 0;; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, std::fabs(x));
    if (std::strtod(buf, nullptr) == std::fabs(x) || precision == 16) break;
  }
  std::string digits;
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, std::atoi(p + 1)};
}

// Fractions of up to fifteen digits take a road of their own, the rest the general converter;
// on both, and at the borders between them (fifteen and sixteen digits, the smallest and
// largest magnitudes the short road takes), the text must read back as x with the fewest
// digits that do, the nearest of them, written without an exponent.
TEST(JsonWrite, FractionsTakeTheShortestDigits) {
  std::vector<double> xs = {0.1 + 0.2, 1.0 / 3, 2.0 / 3, 0.7999999999999999, 1e-7, 1.5e-7, 9.999999999999999e-8,
                            99999999999999.9, 99999999999999.98, 1e14 - 0.5, 123456789012345.6,
                            0.000123456789012345, 0.1234567890123456, 4503599627370495.5, 2.5e-323};
  std::mt19937_64 rng(7);
  // Decimals of 1 to 17 digits with 1 to 22 of them after the point, both signs.
  for (int digits = 1; digits <= 17; ++digits) {
    for (int k = 1; k <= 22; ++k) {
      for (int i = 0; i < 12; ++i) {
        std::string m = std::to_string(rng() % 9 + 1);
        while (static_cast<int>(m.size()) < digits) m += char('0' + rng() % 10);
        const double x = std::strtod((m + "e-" + std::to_string(k)).c_str(), nullptr);
        xs.push_back(i % 2 ? -x : x);
      }
    }
  }
  // Any bits, within the magnitudes where the roads part.
  for (int i = 0; i < 3000; ++i) {
    const double x = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0, static_cast<int>(rng() % 80) - 30);
    if (x != std::trunc(x)) xs.push_back(x);
  }
  for (double x : xs) {
    const std::string text = number_text(x);
    const auto [digits, exp10] = shortest_digits(x);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    // The same digits, the point placed by the exponent.
    std::string want = x < 0 ? "-" : "";
    if (exp10 < 0) {
      want += "0." + zeros(static_cast<std::size_t>(-exp10 - 1)) + digits;
    } else if (static_cast<std::size_t>(exp10) + 1 < digits.size()) {
      want += digits.substr(0, static_cast<std::size_t>(exp10) + 1) + "." + digits.substr(static_cast<std::size_t>(exp10) + 1);
    } else {
      want += digits + zeros(static_cast<std::size_t>(exp10) + 1 - digits.size());
    }
    EXPECT_EQ(text, want) << "x = " << digits << "e" << exp10;
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1b", R"("\u001b")"},
      {"\x1f", R"("\u001f")"},
      {"\x01\x0b", R"("\u0001\u000b")"},
      {"/ \x7f é 中文 \xE2\x80\xA8\xE2\x80\xA9 😀", "\"/ \x7f é 中文 \xE2\x80\xA8\xE2\x80\xA9 😀\""},
  };
  for (const Case& c : cases) EXPECT_EQ(string_text(c.in), c.out) << "input: " << c.in;
}

// The writer skips sixteen plain bytes at a time, then eight, then one; a byte to escape must
// be found at every offset within and across those blocks, and bytes of 0x80 and above (which
// a signed comparison would take for control characters) never.
TEST(JsonWrite, EscapesFoundAtEveryOffset) {
  constexpr std::size_t kLength = 41;
  for (std::size_t at = 0; at < kLength; ++at) {
    for (char special : {'"', '\\', '\n', '\x1f', '\x7f', '\x80', '\xff'}) {
      std::string in(kLength, 'a');
      in[at] = special;
      std::string escaped = special == '"' ? "\\\"" : special == '\\' ? "\\\\" : special == '\n' ? "\\n"
                            : special == '\x1f'                         ? "\\u001f"
                                                                       : std::string(1, special);
      std::string want = "\"" + std::string(at, 'a') + escaped + std::string(kLength - 1 - at, 'a') + "\"";
      EXPECT_EQ(string_text(in), want) << "offset " << at << ", byte " << int(static_cast<unsigned char>(special));
    }
  }
}

// The escaped text of s by the rules, one byte at a time.
std::string escaped(std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      out += "bfnrt"[std::strchr("\b\f\n\r\t", ch) - "\b\f\n\r\t"];
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Strings a value holds in its own bytes (up to fifteen) are read sixteen bytes at a time,
// longer ones in blocks of sixteen and a last block that overlaps the one before. At every
// length on both sides of those borders, escapes at the first, the last and every other
// place, alone, in pairs and filling the string, must come out as the rules say, whether the
// string is a value, a member name or a string of the caller's.
TEST(JsonWrite, StringsOfEveryLengthAsValuesNamesAndCallersText) {
  std::vector<std::string> ins;
  for (std::size_t n = 0; n <= 40; ++n) {
    ins.push_back(std::string(n, 'a'));
    ins.push_back(std::string(n, '\x01'));
    for (std::size_t at = 0; at < n; ++at) {
      for (const char* special : {"\"", "\\", "\n", "\x1f", "\"\x02", "\t\\"}) {
        std::string in(n, 'b');
        in.replace(at, std::min(std::strlen(special), n - at), special, std::min(std::strlen(special), n - at));
        in[n - 1 - at / 2] = at % 3 ? in[n - 1 - at / 2] : '\xe4';  // non-ASCII bytes stay as they are
        ins.push_back(in);
      }
    }
  }
  for (const std::string& in : ins) {
    const std::string want = escaped(in);
    EXPECT_EQ(string_text(in), want) << "caller's text " << in.size() << " bytes: " << want;
    JsonValue a = JsonValue::array();
    a.push(in);
    a.push(JsonValue(in));
    EXPECT_EQ(json_to_string(a), "[" + want + "," + want + "]") << "values: " << want;
    JsonValue o = JsonValue::object();
    json_set(o, in, in);
    EXPECT_EQ(json_to_string(o), "{" + want + ":" + want + "}") << "member: " << want;
  }
}

// Text is written into room reserved ahead; escapes ask for more, and a number may need
// hundreds of bytes. Each must land after what the string already held, whatever its size.
TEST(JsonWrite, AppendsAfterWhatTheStringHolds) {
  struct Case {
    std::string name;
    std::string prefix;
  } cases[] = {{"empty", ""}, {"short", "x"}, {"long", std::string(5000, 'p')}};
  for (const Case& c : cases) {
    std::string out = c.prefix;
    json_write_number(out, 5e-324);
    EXPECT_EQ(out, c.prefix + "0." + zeros(323) + "5") << c.name;
    out = c.prefix;
    json_write_number(out, -1.7976931348623157e308);
    EXPECT_EQ(out, c.prefix + "-17976931348623157" + zeros(292)) << c.name;
    // Every byte escaped to six: the text grows past any room taken for the plain form.
    std::string controls, want = "\"";
    for (int i = 0; i < 3000; ++i) {
      controls += char(i % 2 ? '\x01' : '\x1e');
      want += i % 2 ? "\\u0001" : "\\u001e";
    }
    want += '"';
    out = c.prefix;
    json_write_string(out, controls);
    EXPECT_EQ(out, c.prefix + want) << c.name;
    out = c.prefix;
    json_write_string(out, "");
    EXPECT_EQ(out, c.prefix + "\"\"") << c.name;
  }
  // A tree whose strings are all escapes, written whole.
  JsonValue v = JsonValue::array();
  for (int i = 0; i < 200; ++i) v.push(std::string(100 + i, '"'));
  std::string want = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) want += ',';
    want += '"';
    for (int k = 0; k < 100 + i; ++k) want += "\\\"";
    want += '"';
  }
  want += ']';
  EXPECT_EQ(json_to_string(v), want);
}

JsonValue event_object() {
  JsonValue o = JsonValue::object();
  json_set(o, "type", "stage");
  json_set(o, "at", 12);
  json_set(o, "stage", JsonValue::array());
  return o;
}

TEST(JsonWrite, CompactSortsKeysPrettyKeepsInsertionOrder) {
  JsonValue o = event_object();
  EXPECT_EQ(json_to_string(o), R"({"at":12,"stage":[],"type":"stage"})");
  EXPECT_EQ(json_to_string_pretty(o), "{\n  \"type\": \"stage\",\n  \"at\": 12,\n  \"stage\": []\n}");
  EXPECT_EQ(o.as_object()[0].key, "type") << "writing must not reorder the value";
}

TEST(JsonWrite, CompactSortIsByBytesAtEveryLevelAndStable) {
  // Byte order: "" < "B" < "a" < "ab" < "z" < "é" (0xC3 is above every ASCII byte).
  JsonValue v = parse_ok(R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"é":0,"ab":0,"a":0,"B":0,"":0})");
  EXPECT_EQ(json_to_string(v), R"({"":0,"B":0,"a":0,"ab":0,"z":{"x":[{"c":2,"d":1}],"y":1},"é":0})");

  JsonValue dup = parse_ok(R"({"b":1,"a":1,"b":2,"a":2,"b":3})");
  EXPECT_EQ(json_to_string(dup), R"({"a":1,"a":2,"b":1,"b":2,"b":3})");

  // Larger objects take another sorting path; equal keys must keep their order there too.
  JsonValue big = JsonValue::object();
  std::string want_even, want_odd;
  for (int i = 0; i < 40; ++i) {
    std::string key = i % 2 ? "odd" : "even";
    big.as_object().push_back({key, i});
    (i % 2 ? want_odd : want_even) += ",\"" + key + "\":" + std::to_string(i);
  }
  EXPECT_EQ(json_to_string(big), "{" + want_even.substr(1) + want_odd + "}");
}

TEST(JsonWrite, InsertionOrderCompactKeepsMembersAsBuilt) {
  const JsonValue v = parse_ok(R"({"b":1,"a":[true,null,1.5,-0.25,"x\ty"],"c":{}, "d":[]})");
  EXPECT_EQ(json_to_string(v, kJsonCompactInOrder), R"({"b":1,"a":[true,null,1.5,-0.25,"x\ty"],"c":{},"d":[]})");
  const JsonValue nested = parse_ok(R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":0})");
  EXPECT_EQ(json_to_string(nested, kJsonCompactInOrder), R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":0})");
  EXPECT_EQ(json_to_string(nested), R"({"a":0,"z":{"x":[{"c":2,"d":1}],"y":1}})");
  EXPECT_EQ(json_to_string(nested, {JsonKeyOrder::sorted, JsonLayout::pretty}),
            "{\n  \"a\": 0,\n  \"z\": {\n    \"x\": [\n      {\n        \"c\": 2,\n        \"d\": 1\n      }\n"
            "    ],\n    \"y\": 1\n  }\n}");
}

// Records what a sink hands on, piece by piece.
struct Pieces {
  std::vector<std::string> got;
  void update(std::string_view bytes) { got.emplace_back(bytes); }
  std::string joined() const {
    std::string all;
    for (const std::string& p : got) all += p;
    return all;
  }
};

TEST(JsonWrite, SinksReceiveTheBytesOfTheStringForm) {
  // Large enough to be handed on in several pieces, with members out of order at every level.
  JsonValue big = JsonValue::array();
  for (int i = 0; i < 3000; ++i) {
    JsonValue o = JsonValue::object();
    json_set(o, "z", std::string(40, char('a' + i % 26)));
    json_set(o, "a", i);
    json_set(o, "m", parse_ok(R"({"y":[1,2,{"b":null,"a":"\u00e9"}],"x":true})"));
    big.push(std::move(o));
  }
  for (JsonFormat format : {kJsonCompact, kJsonPretty, kJsonCompactInOrder}) {
    const std::string expected = json_to_string(big, format);
    Pieces pieces;
    JsonUpdateSink sink(pieces);
    sink.write("<");
    json_write(sink, big, format);
    sink.write(">");
    EXPECT_EQ(pieces.joined(), "<" + expected + ">");
    EXPECT_GT(pieces.got.size(), 3u) << "a large value is handed on in pieces, not whole";
    EXPECT_EQ(pieces.got.back(), ">") << "write() hands its text on before returning";

    std::string out = "prefix ";
    JsonStringSink append(out);
    json_write(append, big, format);
    EXPECT_EQ(out, "prefix " + expected) << "a string sink appends";
  }
  // A scalar written on its own reaches the consumer too.
  Pieces one;
  JsonUpdateSink sink(one);
  json_write(sink, JsonValue("x"));
  EXPECT_EQ(one.joined(), "\"x\"");
}

// A string that is to take a whole value is given room by how much the text written so far
// says is still to come. However far that misjudges the rest (small records then large ones,
// large then small, many levels of few children), the text is whole and after what the string
// held; the room taken stays near the text where the start is like the rest, and within a
// bound where it misleads.
TEST(JsonWrite, LargeValuesComeOutWholeWhateverTheirShape) {
  const auto records = [](JsonValue& into, int count, std::size_t text) {
    for (int i = 0; i < count; ++i) {
      JsonValue o = JsonValue::object();
      json_set(o, "id", i);
      json_set(o, "text", std::string(text, char('a' + i % 26)));
      json_set(o, "tags", parse_ok(R"(["x\ny",1.5,null])"));
      into.push(std::move(o));
    }
  };
  struct Case {
    std::string name;
    JsonValue value;
    std::size_t most_room;  // times the text
  };
  std::vector<Case> cases;
  cases.push_back({"uniform", JsonValue::array(), 2});
  records(cases.back().value, 20000, 40);
  cases.push_back({"small then large", JsonValue::array(), 6});
  records(cases.back().value, 20000, 10);
  records(cases.back().value, 30, 100000);
  cases.push_back({"large then small", JsonValue::array(), 6});
  records(cases.back().value, 2, 1500000);
  records(cases.back().value, 20000, 1);
  JsonValue levels = JsonValue::array();
  records(levels, 100, 2000);
  for (int depth = 0; depth < 12; ++depth) {
    JsonValue outer = JsonValue::object();
    JsonValue before = JsonValue::array(), after = JsonValue::array();
    records(before, 2, 30000);
    records(after, 3, 10000);
    json_set(outer, "before", std::move(before));
    json_set(outer, "inner", std::move(levels));
    json_set(outer, "after", std::move(after));
    levels = std::move(outer);
  }
  cases.push_back({"many levels of few children", std::move(levels), 6});

  for (const Case& c : cases) {
    for (JsonFormat format : {kJsonCompactInOrder, kJsonPretty}) {
      // The same text handed on in pieces, where no room is taken ahead.
      Pieces pieces;
      JsonUpdateSink sink(pieces);
      json_write(sink, c.value, format);
      const std::string text = json_to_string(c.value, format);
      ASSERT_GT(text.size(), 1000000u) << c.name;
      EXPECT_EQ(text, pieces.joined()) << c.name;
      EXPECT_LE(text.capacity(), c.most_room * text.size()) << c.name;
      std::string appended = "prefix ";
      JsonStringSink append(appended);
      json_write(append, c.value, format);
      EXPECT_EQ(appended, "prefix " + text) << c.name;
    }
  }
}

TEST(JsonWrite, PrettyLayout) {
  JsonValue o = JsonValue::object();
  JsonValue a = JsonValue::array();
  a.push(1);
  a.push(2);
  json_set(o, "a", std::move(a));
  json_set(o, "b", JsonValue::object());
  EXPECT_EQ(json_to_string_pretty(o), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");

  JsonValue nested = parse_ok(R"([{"k":[[],{}],"s":"x\ny"},[],true,null])");
  EXPECT_EQ(json_to_string_pretty(nested),
            "[\n"
            "  {\n"
            "    \"k\": [\n"
            "      [],\n"
            "      {}\n"
            "    ],\n"
            "    \"s\": \"x\\ny\"\n"
            "  },\n"
            "  [],\n"
            "  true,\n"
            "  null\n"
            "]");
  EXPECT_EQ(json_to_string_pretty(JsonValue::array()), "[]");
  EXPECT_EQ(json_to_string_pretty(JsonValue(-0.5)), "-0.5");
  EXPECT_EQ(json_to_string(nested), R"([{"k":[[],{}],"s":"x\ny"},[],true,null])");
}

TEST(JsonWrite, ValuesBuiltInCodeNestDeeperThanTheStackWouldAllow) {
  constexpr std::size_t kDepth = 200000;
  JsonValue v = JsonValue::array();
  for (std::size_t i = 1; i < kDepth; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(std::move(v));
    v = std::move(outer);
  }
  EXPECT_EQ(json_to_string(v), std::string(kDepth, '[') + std::string(kDepth, ']'));
  dismantle(std::move(v));
}

// ---- parser ----

TEST(JsonParse, Errors) {
  struct Case {
    std::string in;
    std::string message;
  } cases[] = {
      {"", "JSON 意外结束"},
      {" \t\r\n", "JSON 意外结束"},
      {"[", "JSON 意外结束"},
      {R"({"a":)", "JSON 意外结束"},
      {"[1,]", "位置 3：非法字符 ']'"},
      {"[1 2]", "位置 3：数组缺少 ',' 或 ']'"},
      {"[1", "位置 2：数组缺少 ',' 或 ']'"},
      {"{}x", "位置 2：JSON 结束后还有多余内容"},
      {"1 2", "位置 2：JSON 结束后还有多余内容"},
      {"nul", "位置 0：非法字面量"},
      {"[tru]", "位置 1：非法字面量"},
      {"[fals", "位置 1：非法字面量"},
      {"truex", "位置 4：JSON 结束后还有多余内容"},
      {"[nullx]", "位置 5：数组缺少 ',' 或 ']'"},
      {"{", "位置 1：期望 '\"'"},
      {"{a:1}", "位置 1：期望 '\"'"},
      {R"({"a":1,})", "位置 7：期望 '\"'"},
      {R"({"a" 1})", "位置 5：期望 ':'"},
      {R"({"a")", "位置 4：期望 ':'"},
      {R"({"a":1 "b":2})", "位置 7：对象缺少 ',' 或 '}'"},
      {R"({"a":1)", "位置 6：对象缺少 ',' 或 '}'"},
      {R"({"a":1])", "位置 6：对象缺少 ',' 或 '}'"},
      {"\xEF\xBB\xBF{}", "位置 0：非法字符 '\xEF\xBB\xBF'"},  // a byte-order mark is no whitespace
      {"[\f1]", "位置 1：非法字符 '\f'"},
      {"[+1]", "位置 1：非法字符 '+'"},
      {"[.5]", "位置 1：非法字符 '.'"},
      {"[é]", "位置 1：非法字符 'é'"},
      {"[\xFF]", "位置 1：非法字符 '\xEF\xBF\xBD'"},  // no character starts there
      {"-", "位置 0：非法数字"},
      {"[1e]", "位置 1：非法数字"},
      {"[ -e5]", "位置 2：非法数字"},
      {"1E+", "位置 0：非法数字"},
      {"-.", "位置 0：非法数字"},
      {"[1.2.3]", "位置 4：数组缺少 ',' 或 ']'"},
      {R"("abc)", "字符串意外结束"},
      {R"(["a\"])", "字符串意外结束"},
      {"\"\\", "转义意外结束"},
      {R"("\u12)", "\\u 转义不完整"},
      {R"("\u12")", "\\u 转义不完整"},
      {R"("\u12"])", "\\u 转义非法"},
      {R"("\u12g4")", "\\u 转义非法"},
      {R"("\uD800\u12")", "\\u 转义不完整"},
      {R"("\x")", "位置 3：非法转义"},
      {R"({"k":"ab\'"})", "位置 10：非法转义"},
      {"\"\xC3\"", "JSON 不是合法 UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.in), c.message) << "input: " << c.in;
}

// The standard reading refuses, at its position, what JSON.parse refuses and the lenient
// reading keeps; what both accept parses to the same value.
TEST(JsonParse, StandardReadingRefusesWhatJsonParseRefuses) {
  struct Case {
    std::string in;
    std::string message;  // of the standard reading; empty: it accepts the text too
  } cases[] = {
      {"012", "位置 0：非法数字"},
      {"[1,-00]", "位置 3：非法数字"},
      {"1.", "位置 0：非法数字"},
      {"[-1.e5]", "位置 1：非法数字"},
      {"{\"a\":-.5}", "位置 5：非法数字"},
      {"\"a\tb\"", "位置 2：字符串含未转义的控制字符 U+0009"},
      {"[\"\",\"line\nfeed\"]", "位置 9：字符串含未转义的控制字符 U+000A"},
      {"{\"k\x01\":1}", "位置 3：字符串含未转义的控制字符 U+0001"},
      {std::string("\"abcdefghijklmn\0\"", 17), "位置 15：字符串含未转义的控制字符 U+0000"},
      {"\"\x1f\"", "位置 1：字符串含未转义的控制字符 U+001F"},
      {"\"é\r\"", "位置 3：字符串含未转义的控制字符 U+000D"},
      {"0", ""},
      {"-0", ""},
      {"[10,0.5,-0.0e0,1E+2,0e5]", ""},
      {"\"\\t\\n\\u0000 \x7f\"", ""},
      {"\"\\uD83D\"", ""},  // a lone surrogate escape, which JSON.parse keeps too
  };
  for (const Case& c : cases) {
    auto lenient = json_parse(c.in);
    EXPECT_TRUE(lenient.ok()) << "input: " << c.in;
    auto standard = json_parse(c.in, {.standard = true});
    EXPECT_EQ(standard.ok() ? std::string() : standard.error(), c.message) << "input: " << c.in;
    if (standard.ok() && lenient.ok()) {
      EXPECT_EQ(*standard, *lenient) << "input: " << c.in;
    }
  }
}

TEST(JsonParse, NestingIsBoundedWithPositionedError) {
  std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(json_parse(ok).ok());
  std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  EXPECT_EQ(parse_error(deep), "位置 512：嵌套层数超过 512");

  std::string objects;
  for (std::size_t i = 0; i < kJsonMaxDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects + "[]"), "位置 2560：嵌套层数超过 512");
  EXPECT_EQ(parse_error(objects + "1"), "位置 2561：对象缺少 ',' 或 '}'") << "512 objects are allowed";

  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(1000000, '[')), "位置 512：嵌套层数超过 512");
}

TEST(JsonParse, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    double value;
  } cases[] = {
      {"0", 0},
      {"-42", -42},
      {"007", 7},     // leading zeros accepted
      {"1.", 1},      // a point without digits after it
      {"1.e5", 1e5},
      {"-.5", -0.5},  // no digits before the point after a minus
      {"1E2", 100},
      {"1e+2", 100},
      {"25e-2", 0.25},
      {"0.1", 0.1},
      {"123456789012345678", 123456789012345678.0},
      {"9007199254740993", 9007199254740992.0},  // a tie rounds to even
      {"9007199254740993.0000000001", 9007199254740994.0},
      {"5e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0},       // just below it
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"0.001e311", 1e308},
      {"1000e306", inf},
      {"0.4e0066999999999999999999999999999999999999", inf},
      {"123.456e-789", 0},
      {"0.00001e-320", 0},
      {"1" + zeros(400), inf},
      {"0." + zeros(400) + "1e-300", 0},
      {"0." + zeros(400) + "1e500", 1e99},
      {"0.000e99999", 0},
  };
  for (const Case& c : cases) {
    JsonValue v = parse_ok(c.in);
    ASSERT_TRUE(v.is_number()) << c.in;
    EXPECT_EQ(v.as_number(), c.value) << "input: " << c.in;
  }
  EXPECT_TRUE(std::signbit(parse_ok("-0").as_number()));
  EXPECT_TRUE(std::signbit(parse_ok("-0.000").as_number()));
  EXPECT_TRUE(std::signbit(parse_ok("-0e-5").as_number()));
  EXPECT_TRUE(std::signbit(parse_ok("-1e-400").as_number()));
  EXPECT_TRUE(std::signbit(parse_ok("-0.0e5").as_number()));
  EXPECT_EQ(json_to_string(parse_ok("[1e400,-1e400,-0,0.0]")), "[null,null,0,0]");
}

// Short numbers are converted without the general converter where that is exact; at the edges
// of that road (digit counts, 2^53, 10^22, exponent lengths) each must equal the correctly
// rounded value, here glibc's strtod of the same text.
TEST(JsonParse, NumbersAroundTheShortRoadAreExact) {
  const std::vector<std::string> mantissas = {
      "1", "5", "3", "7", "123", "999999999999999", "1000000000000001", "4503599627370497",
      "9007199254740991", "9007199254740992", "9007199254740993", "9007199254740995", "18014398509481985",
      "123456789012345678", "999999999999999999", "9223372036854775807", "9223372036854775809",
      "18446744073709551615", "18446744073709551616", "9999999999999999999", "99999999999999999999",
      "12345678901234567890123",
  };
  const std::vector<std::string> exponents = {"", "e0", "e1", "e-1", "e15", "e-15", "e21", "e22", "e-22", "e23",
                                              "e-23", "e+22", "E-7", "e100", "e-300", "e308", "e-324", "e0022",
                                              "e-0022", "e999"};
  for (const std::string& m : mantissas) {
    // The point at every place, digits on both sides or one.
    for (std::size_t point = 0; point <= m.size(); ++point) {
      const std::string digits = point == m.size() ? m : m.substr(0, point) + "." + m.substr(point);
      if (digits.front() == '.') continue;
      for (const std::string& e : exponents) {
        for (const char* sign : {"", "-"}) {
          const std::string text = sign + digits + e;
          const double want = std::strtod(text.c_str(), nullptr);
          JsonValue v = parse_ok(text);
          ASSERT_TRUE(v.is_number()) << text;
          EXPECT_EQ(v.as_number(), want) << "input: " << text;
          EXPECT_EQ(std::signbit(v.as_number()), std::signbit(want)) << "input: " << text;
        }
      }
    }
  }
}

TEST(JsonParse, StringsAndEscapes) {
  struct Case {
    std::string in;
    std::string value;
  } cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00C9\u4E2d")", "AéÉ中"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\x01\x1f\x7f\"", "\x01\x1f\x7f"},  // control characters are kept as they are
      {"\"中文 é 😀\"", "中文 é 😀"},
      {R"("\uD83D\uDE00")", "😀"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uD83D")", "\xEF\xBF\xBD"},
      {R"("\uDE00")", "\xEF\xBF\xBD"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\uD83D\n")", "\xEF\xBF\xBD\n"},
      {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD😀"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    JsonValue v = parse_ok(c.in);
    ASSERT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(v.as_string(), c.value) << "input: " << c.in;
  }
}

// Plain bytes are scanned sixteen, then eight at a time: escapes, non-ASCII characters, control
// characters and the closing quote must be seen at every offset, and a fault in a multi-byte
// character wherever it falls against those blocks.
TEST(JsonParse, StringContentSeenAtEveryOffset) {
  constexpr std::size_t kLength = 41;
  JsonParseOptions standard;
  standard.standard = true;
  for (std::size_t at = 0; at < kLength; ++at) {
    std::string before(at, 'a'), after(kLength - 1 - at, 'b');
    EXPECT_EQ(parse_ok("\"" + before + "\\n" + after + "\"").as_string(), before + "\n" + after);
    EXPECT_EQ(parse_ok("\"" + before + "é" + after + "\"").as_string(), before + "é" + after);
    EXPECT_EQ(parse_ok("\"" + before + "😀" + after + "\"").as_string(), before + "😀" + after);
    EXPECT_EQ(parse_ok("\"" + before + "\x7f" + after + "\"").as_string(), before + "\x7f" + after);
    EXPECT_EQ(parse_ok("[\"" + before + "\"," + "\"" + after + "\"]").as_array()[0].as_string(), before);
    EXPECT_EQ(parse_error("\"" + before + "\xC3(" + after + "\""), "JSON 不是合法 UTF-8");
    EXPECT_EQ(parse_error("\"" + before + "\xF0\x9F\x98" + after + "\""), "JSON 不是合法 UTF-8") << at;
    EXPECT_EQ(parse_error("\"" + before + "中\x80" + after + "\""), "JSON 不是合法 UTF-8") << at;
    auto control = json_parse("\"" + before + "\x1f" + after + "\"", standard);
    ASSERT_FALSE(control.ok()) << at;
    EXPECT_EQ(control.error(), "位置 " + std::to_string(at + 1) + "：字符串含未转义的控制字符 U+001F");
  }
}

// A string with escapes is decoded aside and copied out at the end: long ones, with every kind
// of escape and raw character mixed, come out whole and write back as the same text.
TEST(JsonParse, LongEscapedStrings) {
  const std::string piece_in = R"(\u00e9\n中😀\uD83D\uDE00x\"\\\/\t)";
  const std::string piece_out = "é\n中😀😀x\"\\/\t";
  for (int count : {1, 7, 100, 5000}) {
    std::string in = "\"", out;
    for (int i = 0; i < count; ++i) {
      in += piece_in;
      out += piece_out;
    }
    in += '"';
    const JsonValue v = parse_ok(in);
    ASSERT_TRUE(v.is_string()) << count;
    EXPECT_EQ(v.as_string(), out) << count;
    EXPECT_EQ(parse_ok(json_to_string(v)).as_string(), out) << count;
    // The same text as a key, and in an object beside a plain member.
    const JsonValue o = parse_ok("{" + in + ":1,\"k\":" + in + "}");
    ASSERT_EQ(o.as_object().size(), 2u) << count;
    EXPECT_EQ(o.as_object()[0].key, out) << count;
    EXPECT_EQ(json_text(o, "k"), out) << count;
  }
}

TEST(JsonParse, Utf8Validity) {
  const char* valid[] = {
      "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80", "\xED\x9F\xBF",  // U+0080 U+07FF U+0800 U+D7FF
      "\xEE\x80\x80",     "\xEF\xBF\xBF",     "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",  // U+E000 U+FFFF U+10000 U+10FFFF
  };
  for (const char* s : valid) EXPECT_EQ(parse_ok("\"" + std::string(s) + "\"").as_string(), s);

  struct Bad {
    const char* bytes;
    const char* why;
  } invalid[] = {
      {"\x80", "lone continuation byte"},
      {"\xBF", "lone continuation byte"},
      {"\xC0\xAF", "overlong two-byte form"},
      {"\xC1\xBF", "overlong two-byte form"},
      {"\xE0\x80\xAF", "overlong three-byte form"},
      {"\xE0\x9F\xBF", "overlong three-byte form"},
      {"\xF0\x80\x80\xAF", "overlong four-byte form"},
      {"\xF0\x8F\xBF\xBF", "overlong four-byte form"},
      {"\xED\xA0\x80", "U+D800 encoded"},
      {"\xED\xBF\xBF", "U+DFFF encoded"},
      {"\xED\xA0\xBD\xED\xB8\x80", "surrogate pair encoded as two three-byte forms"},
      {"\xF4\x90\x80\x80", "U+110000"},
      {"\xF5\x80\x80\x80", "lead byte beyond U+10FFFF"},
      {"\xF8\x88\x80\x80\x80", "five-byte form"},
      {"\xFC\x83\xBF\xBF\xBF\xBF", "six-byte form"},
      {"\xFE", "never valid"},
      {"\xFF", "never valid"},
      {"\xE9", "Latin-1 é"},
      {"\xC3", "truncated before the quote"},
      {"\xE4\xB8", "truncated before the quote"},
      {"\xF0\x9F\x98", "truncated before the quote"},
      {"\xC3" "A", "continuation byte missing"},
      {"\xE4\xB8\xC0", "continuation byte out of range"},
  };
  for (const Bad& b : invalid) {
    EXPECT_EQ(parse_error("\"" + std::string(b.bytes) + "\""), "JSON 不是合法 UTF-8") << b.why;
    EXPECT_EQ(parse_error("{\"" + std::string(b.bytes) + "\":1}"), "JSON 不是合法 UTF-8") << "key: " << b.why;
    // Runs of two- and three-byte characters are checked together: a fault right after one.
    EXPECT_EQ(parse_error("\"中é文" + std::string(b.bytes) + "\""), "JSON 不是合法 UTF-8") << "after a run: " << b.why;
  }
  for (const char* s : valid) {
    const std::string run = std::string("中é") + s + "文" + s + s;
    EXPECT_EQ(parse_ok("\"" + run + "\"").as_string(), run);
  }
  // A truncated sequence at the very end of the input is invalid too, before the missing quote.
  EXPECT_EQ(parse_error("\"\xE4\xB8"), "JSON 不是合法 UTF-8");
}

TEST(JsonParse, WhitespaceAndStructure) {
  JsonValue v = parse_ok("  [1, 2 ]  ");
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.as_array(), (JsonArray{1, 2}));
  JsonValue o = parse_ok("\t{ \"a\" :\r\n[ true , false , null ] , \"b\":{ } }\n");
  EXPECT_EQ(json_to_string(o), R"({"a":[true,false,null],"b":{}})");
  EXPECT_EQ(parse_ok("\"x\"").as_string(), "x");
  EXPECT_TRUE(parse_ok(" null ").is_null());
}

// ---- model ----

TEST(JsonModel, DuplicateKeysGetAndSet) {
  JsonValue v = parse_ok(R"({"a":1,"b":0,"a":2})");
  ASSERT_EQ(v.as_object().size(), 3u);
  EXPECT_EQ(v.as_object()[2].key, "a");
  EXPECT_EQ(*json_get(v, "a"), JsonValue(1));
  json_set(v, "a", "new");
  EXPECT_EQ(json_to_string_pretty(v), "{\n  \"a\": \"new\",\n  \"b\": 0,\n  \"a\": 2\n}");
  json_set(v, "c", true);
  EXPECT_EQ(v.as_object().back().key, "c");
  EXPECT_EQ(v.as_object().size(), 4u);

  EXPECT_EQ(json_get(v, "missing"), nullptr);
  EXPECT_EQ(json_get(v, "A"), nullptr) << "keys compare byte for byte";
  JsonValue* b = json_get(v, "b");
  ASSERT_NE(b, nullptr);
  *b = 5;
  EXPECT_EQ(*json_get(v, "b"), JsonValue(5));
}

TEST(JsonParse, RejectingDuplicateKeysNamesTheEarliestRepeat) {
  struct Case {
    const char* name;
    std::string in;
    std::string message;  // empty: the text parses
  } cases[] = {
      {"no repeat", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
      {"same key in sibling and nested objects", R"([{"k":1},{"k":2,"x":{"k":3}}])", ""},
      {"keys differing only in case", R"({"a":1,"A":2})", ""},
      {"empty object", "{}", ""},
      {"top level", R"({"chapters":[],"meta":{},"chapters":[1]})", "位置 25：成员名 \"chapters\" 重复"},
      {"repeat named at its second occurrence", R"({"a":1,"b":2,"c":3,"b":4,"a":5})", "位置 19：成员名 \"b\" 重复"},
      {"nested", R"({"x":[{"id":"q1","id":"q2"}]})", "位置 17：成员名 \"id\" 重复"},
      {"outer repeat before an inner one", R"({"a":1,"a":{"b":1,"b":2}})", "位置 7：成员名 \"a\" 重复"},
      {"inner repeat before an outer one", R"({"a":{"b":1,"b":2},"a":1})", "位置 12：成员名 \"b\" 重复"},
      {"escaped key equals the plain key", R"({"chapters":[],"chap\u0074ers":[1]})", "位置 15：成员名 \"chapters\" 重复"},
      {"escapes in the shown name", R"({"a\"\n":1,"a\u0022\n":2})", "位置 11：成员名 \"a\\\"\\n\" 重复"},
      {"empty keys", R"({"":1,"":2})", "位置 6：成员名 \"\" 重复"},
      {"a syntax error wins", R"({"a":1,"a":2,)", "位置 13：期望 '\"'"},
  };
  for (const Case& c : cases) {
    auto strict = json_parse(c.in, {.reject_duplicate_keys = true});
    EXPECT_EQ(strict.ok() ? std::string() : strict.error(), c.message) << c.name;
    if (c.message.find("重复") != std::string::npos) {
      EXPECT_TRUE(json_parse(c.in).ok()) << c.name << ": lenient by default";
    }
  }

  // Many members: the check stays quick and still finds the one repeat at the end.
  std::string big = "{";
  for (int i = 0; i < 50000; ++i) big += "\"k" + std::to_string(i) + "\":0,";
  const std::size_t last = big.size();
  big += "\"k123\":1}";
  auto r = json_parse(big, {.reject_duplicate_keys = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "位置 " + std::to_string(last) + "：成员名 \"k123\" 重复");
}

TEST(JsonModel, NonObjectsIgnoreSetAndGet) {
  for (JsonValue target : {JsonValue::array(), JsonValue("text"), JsonValue(), JsonValue(1)}) {
    JsonValue before = target;
    json_set(target, "a", 1);
    EXPECT_EQ(target, before);
    EXPECT_EQ(json_get(target, "a"), nullptr);
  }
  JsonValue obj = JsonValue::object();
  obj.push(1);
  EXPECT_TRUE(obj.as_object().empty()) << "push only appends to arrays";
}

TEST(JsonModel, AsStr) {
  JsonValue s("中");
  JsonValue n(1);
  EXPECT_EQ(json_as_str(&s), std::optional<std::string>("中"));
  EXPECT_EQ(json_as_str(&n), std::nullopt);
  EXPECT_EQ(json_as_str(nullptr), std::nullopt);
  JsonValue o = parse_ok(R"({"k":"v","n":null})");
  EXPECT_EQ(json_as_str(json_get(o, "k")), std::optional<std::string>("v"));
  EXPECT_EQ(json_as_str(json_get(o, "n")), std::nullopt);
  EXPECT_EQ(json_as_str(json_get(o, "none")), std::nullopt);
}

TEST(JsonModel, TextReadings) {
  const JsonValue holder = parse_ok(
      R"({"s":"  文本\u3000","empty":"","n":3,"z":null,"a":["x"],"o":{"s":"inner"},"d":"first","d":"second"})");
  struct Case {
    const char* key;
    const char* text;     // json_text
    const char* trimmed;  // json_trimmed_text
    const char* or_text;  // json_text_or with fallback "fb"
  } cases[] = {
      {"s", "  文本\u3000", "文本", "  文本\u3000"},
      {"empty", "", "", "fb"},
      {"n", "", "", "fb"},
      {"z", "", "", "fb"},
      {"a", "", "", "fb"},
      {"o", "", "", "fb"},
      {"missing", "", "", "fb"},
      {"d", "first", "first", "first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text(holder, c.key), c.text) << c.key;
    EXPECT_EQ(json_text(json_get(holder, c.key)), c.text) << c.key;
    EXPECT_EQ(json_trimmed_text(holder, c.key), c.trimmed) << c.key;
    EXPECT_EQ(json_trimmed_text(json_get(holder, c.key)), c.trimmed) << c.key;
    EXPECT_EQ(json_text_or(holder, c.key, "fb"), c.or_text) << c.key;
  }
  // A holder that is no object has no members.
  for (const JsonValue& not_object : {parse_ok(R"(["s"])"), JsonValue("s"), JsonValue(), JsonValue(1)}) {
    EXPECT_EQ(json_text(not_object, "s"), "");
    EXPECT_EQ(json_trimmed_text(not_object, "s"), "");
    EXPECT_EQ(json_text_or(not_object, "s", "fb"), "fb");
  }
  const JsonValue padded(" \u3000 文本 \n");
  EXPECT_EQ(json_trimmed_text(&padded), "文本");
  const JsonValue number(3);
  EXPECT_EQ(json_trimmed_text(&number), "");
  EXPECT_EQ(json_trimmed_text(nullptr), "");
  EXPECT_EQ(json_text(nullptr), "");
}

TEST(JsonModel, CopiesAreDeep) {
  JsonValue a = parse_ok(R"({"list":[1,{"x":"y"}]})");
  JsonValue b = a;
  json_set(json_get(b, "list")->as_array()[1], "x", "changed");
  EXPECT_EQ(json_to_string(a), R"({"list":[1,{"x":"y"}]})");
  EXPECT_NE(a, b);
}

// Strings up to 15 bytes live inside the value, longer ones apart: every length around that
// border keeps its bytes (zero bytes included) through building, parsing, copying and moving.
TEST(JsonModel, StringsKeepTheirBytesAtEveryLength) {
  for (std::size_t n : {0, 1, 7, 8, 14, 15, 16, 17, 31, 255, 70000}) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i % 7 == 3 ? '\0' : i % 5 == 1 ? '\xff' : 'a' + i % 26);
    const JsonValue built(s);
    ASSERT_TRUE(built.is_string()) << n;
    EXPECT_EQ(built.as_string(), s) << n;
    EXPECT_EQ(JsonValue(std::string_view(s)), built) << n;
    if (s.find('\xff') == std::string::npos) {
      const JsonValue parsed = parse_ok(json_to_string(built));
      EXPECT_EQ(parsed.as_string(), s) << n;
    }
    JsonValue copy = built;
    EXPECT_EQ(copy.as_string(), s) << n;
    JsonValue over = parse_ok(R"({"a":[1,"a string longer than fifteen bytes"]})");
    over = copy;
    EXPECT_EQ(over.as_string(), s) << n;
    const JsonValue& itself = over;
    over = itself;
    EXPECT_EQ(over.as_string(), s) << n;
    JsonValue moved = std::move(copy);
    EXPECT_EQ(moved.as_string(), s) << n;
    over = JsonValue(s + "!");
    EXPECT_EQ(over.as_string(), s + "!") << n;
    EXPECT_NE(over, built) << n;
    EXPECT_NE(JsonValue(s + std::string(1, '\0')), built) << n;
  }
}

// Long strings of a parsed text share memory blocks; each string keeps its block, so strings
// taken out of the document stay whole after the rest of it is gone, whichever goes first.
TEST(JsonModel, ParsedStringsOutliveTheirDocument) {
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + std::string(40 + i % 90, 'x') + "\"";
  text += "]";
  std::vector<JsonValue> kept;
  {
    JsonValue doc = parse_ok(text);
    for (std::size_t i = 0; i < doc.as_array().size(); i += 7) kept.push_back(std::move(doc.as_array()[i]));
    kept.push_back(doc.as_array()[1]);
  }
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
    const std::size_t i = k * 7;
    EXPECT_EQ(kept[k].as_string(), std::to_string(i) + std::string(40 + i % 90, 'x')) << i;
  }
  EXPECT_EQ(kept.back().as_string(), "1" + std::string(41, 'x'));
  for (std::size_t k = 0; k < kept.size(); k += 2) kept[k] = JsonValue();
  for (std::size_t k = 1; k + 1 < kept.size(); k += 2)
    EXPECT_EQ(kept[k].as_string(), std::to_string(k * 7) + std::string(40 + k * 7 % 90, 'x')) << k;
}

// Member names are held as string values are: inside the member up to fifteen bytes, else
// carved from the parse's blocks. Each length is read, compared, written, copied and moved, and
// the names stay whole after their document is gone.
TEST(JsonModel, KeysKeepTheirBytesAtEveryLength) {
  for (std::size_t n : {0, 1, 14, 15, 16, 17, 255, 2048, 2049, 70000}) {
    std::string name;
    while (name.size() < n) name += name.size() % 11 == 4 && n - name.size() >= 3 ? "中" : std::string(1, static_cast<char>('a' + name.size() % 26));
    const std::string text = "{\"" + name + "\":1,\"" + name + "~\":[2],\"" + name + "\\n\":3}";
    JsonObject kept;
    {
      const JsonValue doc = parse_ok(text);
      ASSERT_EQ(doc.as_object().size(), 3u) << n;
      EXPECT_EQ(doc.as_object()[0].key, name) << n;
      EXPECT_EQ(doc.as_object()[1].key.size(), n + 1) << n;
      EXPECT_EQ(doc.as_object()[2].key, name + "\n") << n;
      EXPECT_EQ(json_get(doc, name + "~")->as_array()[0], JsonValue(2)) << n;
      EXPECT_EQ(json_to_string(doc, kJsonCompactInOrder), text) << n;
      EXPECT_TRUE(doc.as_object()[0].key < doc.as_object()[2].key) << n;
      EXPECT_TRUE(doc.as_object()[2].key < doc.as_object()[1].key) << n;
      EXPECT_FALSE(doc.as_object()[1].key < doc.as_object()[0].key) << n;
      kept = doc.as_object();
    }
    EXPECT_EQ(kept[0].key, name) << n;
    JsonKey moved = std::move(kept[1].key);
    EXPECT_EQ(moved, name + "~") << n;
    EXPECT_TRUE(kept[1].key.empty()) << n;
    kept[1].key = moved;
    EXPECT_EQ(kept[1].key, moved) << n;
    JsonKey& itself = moved;
    moved = std::move(itself);
    EXPECT_EQ(moved, name + "~") << n;
    kept[2].key = JsonKey();
    EXPECT_EQ(kept[2].key, "") << n;
    EXPECT_NE(kept[0].key, name + "!") << n;
    EXPECT_EQ(json_to_string(JsonValue(std::move(kept)), kJsonCompactInOrder), "{\"" + name + "\":1,\"" + name + "~\":[2],\"\":3}") << n;
  }
}

// An array's elements and an object's members live in a list that grows like a vector: each
// step of a fixed walk through its operations is checked against std::vector, on a list built
// in code and on lists a parse carved from its blocks (which move out when they grow).
TEST(JsonModel, ListsFollowVectorThroughEveryOperation) {
  std::string small = "[", large = "[";
  for (int i = 0; i < 5; ++i) small += (i ? "," : "") + std::to_string(i);
  for (int i = 0; i < 300; ++i) large += (i ? "," : "") + std::to_string(i);
  const std::vector<std::pair<const char*, std::string>> starts = {{"built", ""}, {"carved", small + "]"}, {"alone", large + "]"}};
  for (const auto& start : starts) {
    const char* const name = start.first;  // a named variable: clang 14 captures no structured binding
    const std::string& text = start.second;
    JsonValue doc = text.empty() ? JsonValue::array() : parse_ok(text);
    JsonArray list = std::move(doc.as_array());
    doc = JsonValue();  // a carved list keeps its block
    std::vector<double> model;
    for (const JsonValue& v : list) model.push_back(v.as_number());
    const auto same = [&](const std::string& step) {
      ASSERT_EQ(list.size(), model.size()) << name << " " << step;
      for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(list[i].as_number(), model[i]) << name << " " << step << " " << i;
      EXPECT_GE(list.capacity(), list.size()) << name << " " << step;
    };
    same("start");
    for (int i = 0; i < 40; ++i) {
      list.push_back(JsonValue(100 + i));
      model.push_back(100 + i);
    }
    same("push_back");
    // Elements of itself, past the capacity: growing must not let go of them first.
    for (std::size_t i = 0, cap = list.capacity(); list.size() <= cap; ++i) {
      list.push_back(list[i]);
      model.push_back(model[i]);
    }
    same("push_back of its own element");
    while (list.size() < list.capacity()) {
      list.push_back(JsonValue(-3));
      model.push_back(-3);
    }
    list.emplace_back(list.front());
    model.emplace_back(model.front());
    same("emplace_back of front");
    list.insert(list.begin(), JsonValue(-1));
    model.insert(model.begin(), -1);
    list.insert(list.begin() + 7, JsonValue(-7));
    model.insert(model.begin() + 7, -7);
    list.insert(list.end(), JsonValue(-9));
    model.insert(model.end(), -9);
    same("insert");
    list.erase(list.begin() + 3);
    model.erase(model.begin() + 3);
    list.erase(list.begin() + 10, list.begin() + 25);
    model.erase(model.begin() + 10, model.begin() + 25);
    list.erase(list.end() - 1);
    model.erase(model.end() - 1);
    list.erase(list.begin(), list.begin());
    same("erase");
    list.pop_back();
    model.pop_back();
    same("pop_back");
    list.reserve(1000);
    EXPECT_GE(list.capacity(), 1000u) << name;
    same("reserve");
    list.resize(list.size() + 3);
    model.resize(model.size() + 3, 0);
    for (std::size_t i = model.size() - 3; i < model.size(); ++i) EXPECT_TRUE(list[i].is_null()) << name;
    for (std::size_t i = model.size() - 3; i < model.size(); ++i) list[i] = JsonValue(0);
    list.resize(5);
    model.resize(5);
    same("resize");
    JsonArray copy = list;
    EXPECT_EQ(copy, list) << name;
    copy.back() = JsonValue("changed");
    EXPECT_FALSE(copy == list) << name;
    const JsonArray& itself = copy;
    copy = itself;
    copy = JsonArray(list);
    EXPECT_EQ(copy, list) << name;
    EXPECT_THROW(list.at(list.size()), std::out_of_range) << name;
    JsonArray taken = std::move(list);
    EXPECT_TRUE(list.empty()) << name;
    list = std::move(taken);
    same("moved back");
    list.clear();
    model.clear();
    same("clear");
  }
}

// Containers a parse made keep their parts whatever goes first: the document, the parts taken
// out of it, or copies of them; an object's members grow out of the block like elements do.
TEST(JsonModel, ParsedContainersOutliveTheirDocument) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i)
    text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"s\":\"" + std::string(20 + i % 30, 'x') + "\",\"a\":[" +
            std::to_string(i) + ",[" + std::to_string(-i) + "]]}";
  text += "]";
  std::vector<JsonValue> kept;
  JsonValue copy;
  {
    JsonValue doc = parse_ok(text);
    JsonArray& items = doc.as_array();
    for (std::size_t i = 0; i < items.size(); i += 3) kept.push_back(std::move(items[i]));
    copy = items[1];
    json_set(items[2], "later", JsonValue("a member added after the parse"));
    kept.push_back(std::move(items[2]));
  }
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
    const int i = static_cast<int>(k * 3);
    EXPECT_EQ(json_to_string(kept[k]), "{\"a\":[" + std::to_string(i) + ",[" + std::to_string(-i) + "]],\"n\":" +
                                           std::to_string(i) + ",\"s\":\"" + std::string(20 + i % 30, 'x') + "\"}")
        << i;
  }
  EXPECT_EQ(json_text(kept.back(), "later"), "a member added after the parse");
  EXPECT_EQ(kept.back().as_object().size(), 4u);
  EXPECT_EQ(json_to_string(copy), "{\"a\":[1,[-1]],\"n\":1,\"s\":\"" + std::string(21, 'x') + "\"}");
  for (std::size_t k = 0; k < kept.size(); k += 2) kept[k] = JsonValue();
  for (std::size_t k = 1; k + 1 < kept.size(); k += 2) EXPECT_EQ(json_get(kept[k], "n")->as_number(), k * 3.0) << k;
}

// A value may take over what it holds, as code that unwraps a one-element array does.
TEST(JsonModel, ValueTakesOverAPartOfItself) {
  JsonValue v = parse_ok(R"([["a string longer than fifteen bytes",{"k":[true]}],2])");
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(json_to_string(v), R"(["a string longer than fifteen bytes",{"k":[true]}])");
  v = std::move(*json_get(v.as_array()[1], "k"));
  EXPECT_EQ(json_to_string(v), "[true]");
  v = v.as_array()[0];
  EXPECT_EQ(v, JsonValue(true));
  JsonValue& itself = v;
  v = std::move(itself);
  EXPECT_EQ(v, JsonValue(true));
}

}  // namespace
}  // namespace la
