// A test that needs a tool this machine lacks. In CI it fails, since CI installs every tool
// (scripts/setup) and a skip there would pass with nothing checked; elsewhere it skips and says
// what is missing. CI counts as on by the rule of cmake/SuiteTools.cmake: any non-empty value
// but "false" or "0".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace mirevol_test {

inline bool in_ci() {
  const char* v = std::getenv("CI");
  std::string ci = v ? v : "";
  for (char& c : ci) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(ci.empty() || ci == "0" || ci == "false");
}

}  // namespace mirevol_test

// Leaves the test: a failure under CI, a skip elsewhere. `what` is streamed, so it may be an
// expression such as "node" << " or " << "python3".
#define NEEDS_IN_CI(what)                                                                         \
  do {                                                                                            \
    if (::mirevol_test::in_ci()) {                                                                \
      GTEST_FAIL() << what << " is missing, and CI runs every test (scripts/setup installs it)"; \
    }                                                                                             \
    GTEST_SKIP() << what << " is missing (scripts/setup installs it)";                           \
  } while (0)
