# One missing tool, reported the way a suite reports it: configuration fails in CI.
include(${CMAKE_CURRENT_LIST_DIR}/../SuiteTools.cmake)
suite_needs("a probe suite" "a probe tool")
