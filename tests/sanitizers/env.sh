# Sourced before running tests from a sanitizer build (build-asan/, build-tsan/).
# Suppressions name third-party libraries only; a report in our own code always fails.
_vl_san="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$_vl_san/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$_vl_san/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$_vl_san/tsan.supp"
# Tests that bound memory allow for the sanitizer's own overhead.
export VL_SANITIZED=1
unset _vl_san
