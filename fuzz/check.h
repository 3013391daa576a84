/*
 * Shared by the fuzz targets: VL_PROPERTY prints the failed property's description and its
 * condition text to standard error and aborts, and fuzz_text views the fuzzer's bytes as text
 * without copying.
 */
#pragma once
// Property checks for the fuzz targets: a failed property aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The do/while(0) wrapper makes the macro one statement, so it works after an unbraced if.
#define VL_PROPERTY(cond, what)                                                                                        \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      std::fprintf(stderr, "property failed: %s [%s]\n", what, #cond);                                                 \
      std::abort();                                                                                                    \
    }                                                                                                                  \
  } while (0)

inline std::string_view fuzz_text(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
