#!/usr/bin/env bash
# Sanitizer builds beside build/ (nothing in build/ changes):
#   scripts/sanitize.sh asan [ctest args]  clang, AddressSanitizer + UndefinedBehaviorSanitizer,
#                                          with the libFuzzer targets; default: unit tests and
#                                          a few seconds of each fuzz target (-L 'unit|fuzz')
#   scripts/sanitize.sh tsan [ctest args]  ThreadSanitizer; default: the threaded logic
# Extra arguments replace the default test selection, e.g. `asan -L integration -R 'engine|x11'`.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:?asan or tsan}"
shift
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
case "$mode" in
asan)
  dir=build-asan
  opts=(-DVELTRIK_FUZZ=ON)
  targets=(vl_unit vl_fuzz)
  default=(-L 'unit|fuzz')
  ;;
tsan)
  dir=build-tsan
  opts=(-DVELTRIK_TSAN=ON)
  targets=(vl_unit engine_it)
  default=(-R '^(ThreadPool|CommandRouter|EnhanceFlow|EnhanceText|KeyCommands)\.|^engine_http_reuse$')
  ;;
*) echo "usage: $0 asan|tsan [ctest args]" >&2; exit 2 ;;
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
