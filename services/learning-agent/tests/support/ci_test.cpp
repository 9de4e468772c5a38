// The tests read CI as the configuration does (cmake/tests/suite_needs_test.cmake has the same
// table): a skip that should have been a failure would pass with nothing checked.
#include "support/ci.h"

#include "support/scoped_env.h"

namespace la {
namespace {

TEST(InCi, AnyValueButFalseOrZeroIsCi) {
  const struct {
    const char* value;  // nullptr: CI not set at all
    bool ci;
  } cases[] = {{"true", true},  {"1", true},   {"yes", true},   {"TRUE", true}, {"github", true},
               {nullptr, false}, {"", false}, {"false", false}, {"0", false},   {"FALSE", false}};
  for (const auto& c : cases) {
    test::ScopedEnv env("CI", c.value);
    EXPECT_EQ(mirevol_test::in_ci(), c.ci) << "CI=" << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace la
