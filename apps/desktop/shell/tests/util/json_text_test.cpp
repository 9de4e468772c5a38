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
  }
  try {
    parse_json_bounded("[1e500]");
  } catch (const json::exception& e) {
    EXPECT_NE(e.id, kJsonTooDeepId) << "a number overflow is no nesting fault";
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

}  // namespace
}  // namespace mirevol
