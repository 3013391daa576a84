#!/usr/bin/env bash
# Sanitizer builds beside build/ (nothing in build/ changes):
#   scripts/sanitize.sh asan              clang, AddressSanitizer + UndefinedBehaviorSanitizer, with
#                                         the libFuzzer targets: unit tests and a few seconds of each
#                                         fuzz target (-L 'unit|fuzz')
#   scripts/sanitize.sh asan integration  the engine and X11 integration tests under ASan+UBSan
#   scripts/sanitize.sh tsan              ThreadSanitizer: every logic unit test and the engine
#                                         tests with threads (-L 'unit|threads')
#   scripts/sanitize.sh asan|tsan [ctest args]  builds everything, runs the given selection
# Reports are fatal; suppressions name third-party libraries only (tests/sanitizers/).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:?asan or tsan}"
shift
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
logic_units=(unit_common unit_engine unit_keystore unit_hotkey unit_core)
case "$mode" in
asan)
  dir=build-asan
  opts=(-DVELTRIK_FUZZ=ON)
  if [[ ${1:-} == integration ]]; then
    shift
    targets=(engine_it veltrik-enhance vl_refuse_start vl_refuse_init x11_services_test)
    default=(-L integration -R '^(engine|x11)_')
  else
    targets=(vl_unit vl_fuzz)
    default=(-L 'unit|fuzz')
  fi
  ;;
tsan)
  dir=build-tsan
  opts=(-DVELTRIK_TSAN=ON)
  # The shell's unit tests need the whole web shell built under TSan; they are single-threaded.
  targets=("${logic_units[@]}" engine_it)
  default=(-L 'unit|threads')
  ;;
*) echo "usage: $0 asan [integration]|tsan [ctest args]" >&2; exit 2 ;;
esac
if [[ ! -f $dir/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${opts[@]}" >/dev/null
fi
if (($#)); then
  cmake --build "$dir" -j "$(nproc)"
  selection=("$@")
else
  cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
  selection=("${default[@]}")
fi
. tests/sanitizers/env.sh
ctest --test-dir "$dir" --output-on-failure -j 2 "${selection[@]}"
