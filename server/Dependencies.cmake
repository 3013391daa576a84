# veltrik-server's look-ups (at the top level: its tests and benches link the same targets):
# Boost.Beast/Asio (header-only), OpenSSL for the upstream TLS, hiredis for Redis.
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
