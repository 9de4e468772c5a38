// What a fuzz target does when a property fails: show the input and abort, so libFuzzer keeps
// it as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace la::test {

inline void require(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace la::test
