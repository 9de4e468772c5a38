#pragma once

// UNDER_ASAN is 1 in an AddressSanitizer build (GCC's macro or clang's __has_feature): its
// shadow memory needs far more address space than any limit a test would set, and its
// allocator keeps freed blocks in quarantine, so resident-size figures measure it, not us.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#ifndef UNDER_ASAN
#define UNDER_ASAN 0
#endif
