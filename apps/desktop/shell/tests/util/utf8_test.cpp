// The strict UTF-8 check, with each sequence at every place in and around an eight-byte block
// (the check skips ASCII a block at a time).
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mirevol {
namespace {

TEST(Utf8Check, SequencesAnywhereInABlock) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE5\x85\x89", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the highest scalar value", "\xF4\x8F\xBF\xBF", true},
      {"NUL and DEL are ASCII", std::string("\0\x7F", 2), true},
      {"a lone continuation byte", "\x80", false},
      {"a lead byte cut short", "\xE5\x85", false},
      {"a lead byte before ASCII", "\xE5" "a", false},
      {"an overlong two-byte form", "\xC0\x80", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"no such lead byte", "\xFF", false},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before <= 17; ++before) {
      for (const size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " after " << before << " bytes, before " << after;
      }
    }
  }
}

}  // namespace
}  // namespace mirevol
