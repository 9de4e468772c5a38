cmake_minimum_required(VERSION 3.25)
# Runs the probe under each spelling of CI and checks whether a missing tool fails the
# configuration: every non-empty value but "false" and "0" is CI.
set(cases
  "true|fails" "1|fails" "yes|fails" "TRUE|fails" "github|fails"
  "|warns" "false|warns" "0|warns" "FALSE|warns")
set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 value)
  list(GET parts 1 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CI=${value} ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/suite_needs_probe.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got warns)
  else()
    set(got fails)
  endif()
  if(NOT got STREQUAL want OR NOT err MATCHES "a probe suite")
    message(SEND_ERROR "CI='${value}': a missing tool ${got}, expected it to ${want}:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} spelling(s) of CI were read wrongly")
endif()
