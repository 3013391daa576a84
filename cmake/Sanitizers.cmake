# VELTRIK_ASAN: AddressSanitizer + UndefinedBehaviorSanitizer, every report fatal.
# VELTRIK_TSAN: ThreadSanitizer.
# VELTRIK_FUZZ: the libFuzzer targets in fuzz/ (clang only); implies VELTRIK_ASAN, and
#   everything gets coverage instrumentation while only the targets link libFuzzer.
# Suppressions for third-party libraries: tests/sanitizers/.
option(VELTRIK_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELTRIK_TSAN "Build with ThreadSanitizer" OFF)
option(VELTRIK_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(VELTRIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRIK_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT VELTRIK_ASAN)
    set(VELTRIK_ASAN ON CACHE BOOL "Build with AddressSanitizer and UndefinedBehaviorSanitizer" FORCE)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(VELTRIK_ASAN AND VELTRIK_TSAN)
  message(FATAL_ERROR "VELTRIK_ASAN and VELTRIK_TSAN cannot be combined")
endif()

set(VL_SANITIZER_FLAGS "")
if(VELTRIK_ASAN)
  set(VL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VELTRIK_TSAN)
  set(VL_SANITIZER_FLAGS -fsanitize=thread)
endif()
if(VL_SANITIZER_FLAGS)
  add_compile_options(${VL_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${VL_SANITIZER_FLAGS})
endif()
