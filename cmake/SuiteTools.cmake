# suite_needs(<suite> <what is missing>): a test suite cannot run on this machine. In CI
# (CI=true) that fails the configuration, so a suite is never skipped unseen; elsewhere the
# suite is left out with a warning that says so.
function(suite_needs suite missing)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${suite}: ${missing} is missing (scripts/setup installs it)")
  else()
    message(WARNING "${suite}: skipped, ${missing} is missing (scripts/setup installs it)")
  endif()
endfunction()
