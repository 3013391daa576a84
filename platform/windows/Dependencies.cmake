# What the Windows build links besides the neutral look-ups. RE2 is the static library that
# scripts/build-windows-re2.sh cross-builds; it takes the name the engine links on Linux.
set(VELTRIK_WINDOWS_RE2 ${CMAKE_BINARY_DIR}/re2/root CACHE PATH "Cross-built RE2 (include/ and lib/)")
if(NOT EXISTS ${VELTRIK_WINDOWS_RE2}/lib/libre2.a)
  message(FATAL_ERROR "No RE2 in ${VELTRIK_WINDOWS_RE2}: scripts/build-windows.sh builds it")
endif()
add_library(PkgConfig::RE2 STATIC IMPORTED)
set_target_properties(PkgConfig::RE2 PROPERTIES
  IMPORTED_LOCATION ${VELTRIK_WINDOWS_RE2}/lib/libre2.a
  INTERFACE_INCLUDE_DIRECTORIES ${VELTRIK_WINDOWS_RE2}/include)
