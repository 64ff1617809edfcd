#!/usr/bin/env bash
# Builds the display-free tests twice, with AddressSanitizer + UndefinedBehaviorSanitizer (in
# build-asan) and with ThreadSanitizer (in build-tsan), and runs them. Not part of
# scripts/test.sh: a run takes far longer than the plain tests.
#   scripts/sanitize.sh [asan|tsan ...] [-- CTEST ARGUMENTS]   both builds by default
# Races inside GLib, GIO and libsecret, which are built without ThreadSanitizer, are suppressed
# (tests/sanitize/tsan.supp); so are the allocations those libraries keep for the process.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# As many jobs as the machine has cores, unless JOBS says otherwise.
JOBS="${JOBS:-$(nproc)}"
# ccache, where installed, shares compiled objects with the other build folders.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

kinds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do kinds+=("$1"); shift; done
[ $# -gt 0 ] && shift
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

configure() {
  local dir=$1 flags=$2
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNELA_BUILD_SHELL=OFF -DVARNELA_BUILD_BENCH=OFF -DVARNELA_BUILD_TESTS=ON \
    "${launcher[@]}" \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" >/dev/null
}

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan)
      dir=build-asan
      configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
      export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitize/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      ;;
    tsan)
      dir=build-tsan
      configure "$dir" "-fsanitize=thread -fno-omit-frame-pointer"
      export TSAN_OPTIONS="suppressions=$ROOT/tests/sanitize/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
      ;;
    *) echo "unknown build: $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "== $kind: building in $dir"
  cmake --build "$dir" -j"$JOBS"
  echo "== $kind: running the tests"
  # A report fails its test: the sanitizers exit with a status of their own.
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 1800 -LE bench "$@") || status=1
done
exit $status
