// The one base64 encoder: padding of each remainder, every byte value, the RFC 4648 vectors.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirevol {
namespace {

// Checks b64_encode against fixed pairs of bytes and text, then against the length and alphabet
// its output must keep for inputs of 1 to 256 bytes.
TEST(Base64, KnownVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The zero byte needs its explicit length, as a plain literal would give an empty string.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
      {"学", "5a2m"},
  };
  for (const auto& c : cases) EXPECT_EQ(b64_encode(c.bytes), c.text) << '"' << c.bytes << '"';
}

TEST(Base64, LengthIsFourPerStartedGroupOfThree) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += char(i);
    const std::string text = b64_encode(bytes);
    // Integer division counts started groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding
    // included.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4) << bytes.size();
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
}

}  // namespace
}  // namespace mirevol
