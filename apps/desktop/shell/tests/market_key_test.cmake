# The configuration's check of MIREVOL_MARKET_PUBLIC_KEY, run as `cmake -P` over a table of
# keys: real Ed25519 public keys pass, and so does the empty key; every other text is refused.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/MarketKey.cmake)

# Each case: the key, then "ok" or "refused".
set(cases
  # RFC 8032's first test key, and a key made by Python's cryptography.
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURo=" ok
  "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=" ok
  # All of the last character's allowed values: A and 8 bound the set.
  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" ok
  "//////////////////////////////////////////8=" ok
  "" ok
  # The same key without its padding, padded twice, cut short or grown.
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURo" refused
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHUR==" refused
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHU=" refused
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURoA=" refused
  # 33 bytes of base64 (48 characters) and a 44-character text with no padding.
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURoAAAAA" refused
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURoA" refused
  # Characters of the URL-safe alphabet, a space, a newline.
  "11qYAYKxCrfVS_7TyWQHOg7hcvPaoiMlrwIaaPcHURo=" refused
  "11qYAYKxCrfVS-7TyWQHOg7hcvPaoiMlrwIaaPcHURo=" refused
  "11qYAYKxCrfVS 7TyWQHOg7hcvPaoiMlrwIaaPcHURo=" refused
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHUR\n=" refused
  # The last character before "=" with padding bits set: 33 bytes' worth of bits.
  "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURp=" refused
  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=" refused
  "//////////////////////////////////////////9=" refused
)

set(failures 0)
while(cases)
  list(POP_FRONT cases key want)
  mirevol_market_key_error(error "${key}")
  if(error STREQUAL "")
    set(got ok)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL want)
    message(SEND_ERROR "key \"${key}\": ${got} (${error}), expected ${want}")
    math(EXPR failures "${failures} + 1")
  endif()
endwhile()
if(failures)
  message(FATAL_ERROR "${failures} keys were judged wrongly")
endif()
message(STATUS "market key check: every case as expected")
