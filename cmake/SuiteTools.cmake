# in_ci(<var>): whether this is a CI run. CI services set CI to "true", "1", "yes" or their own
# name; any non-empty value but "false" or "0" counts, so no spelling turns a failure into a
# warning. The tests read CI by the same rule (services/learning-agent/tests/support/ci.h).
function(in_ci var)
  string(TOLOWER "$ENV{CI}" ci)
  if(ci STREQUAL "" OR ci STREQUAL "false" OR ci STREQUAL "0")
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# suite_needs(<suite> <what is missing>): a test suite cannot run on this machine. In CI that
# fails the configuration, so a suite is never skipped unseen; elsewhere the suite is left out
# with a warning that says so.
function(suite_needs suite missing)
  in_ci(ci)
  if(ci)
    message(FATAL_ERROR "${suite}: ${missing} is missing, and CI runs every suite (scripts/setup installs it)")
  else()
    message(WARNING "${suite}: skipped, ${missing} is missing (scripts/setup installs it)")
  endif()
endfunction()

# suite_tools(<ok-var> <suite> <tool> <path-var> [<tool> <path-var>]...): sets <ok-var> to TRUE
# when every tool was found (each <path-var> names a find_program result), else reports the
# missing ones through suite_needs.
function(suite_tools ok suite)
  set(missing)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs tool path)
    if(NOT ${path})
      list(APPEND missing ${tool})
    endif()
  endwhile()
  if(missing)
    list(JOIN missing ", " missing)
    suite_needs("${suite}" "${missing}")
    set(${ok} FALSE PARENT_SCOPE)
  else()
    set(${ok} TRUE PARENT_SCOPE)
  endif()
endfunction()
