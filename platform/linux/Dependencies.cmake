# The Linux desktop's look-ups, at the top level so the program, its tools and their
# integration tests all see them.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Linear-time matching for the secret guard: no backtracking on what the user selected.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
set(VL_DEFAULT_SERVER ON)
