# veltrik-server's look-ups (at the top level: its tests and benches link the same targets):
# Boost.Beast/Asio (header-only), OpenSSL for TLS, hiredis for Redis replies.
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
# Boost 1.74 finds C++20 coroutines on GCC only; clang (the sanitizer builds) has them too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
endif()
