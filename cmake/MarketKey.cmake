# mirevol_market_key_error(<out-var> <key>): sets <out-var> to why <key> cannot be the market's
# Ed25519 public key, or to "" when it can. Empty is allowed (a build that installs no shared
# bank); anything else must be the base64 of exactly 32 bytes: 44 characters, 43 of the
# alphabet and one "=". The 256 bits fill 42 characters and 4 of the 6 bits of the 43rd, whose
# last 2 bits must then be zero (a value divisible by 4), or the text is no canonical 32 bytes.
# CMake's regular expressions have no {n} repetition: the length is checked on its own.
function(mirevol_market_key_error out key)
  set(error "")
  if(NOT key STREQUAL "")
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44)
      set(error "is ${length} characters long, not 44")
    elseif(NOT key MATCHES "^[A-Za-z0-9+/]+=$")
      set(error "holds characters outside base64, or does not end in one \"=\"")
    elseif(NOT key MATCHES "[AEIMQUYcgkosw048]=$")
      set(error "does not decode to 32 bytes (its last character before \"=\" carries set padding bits)")
    endif()
  endif()
  set(${out} "${error}" PARENT_SCOPE)
endfunction()
