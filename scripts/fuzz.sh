#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in a build folder of their own) and runs each over its
# seed corpus for a fixed number of inputs.
#   scripts/fuzz.sh [RUNS] [TARGET...]   RUNS defaults to 2000; -1 runs until stopped
# New inputs a run finds go to a temporary folder; the seed corpus under fuzz/corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
RUNS="${1:-2000}"
# As many jobs as the machine has cores, unless JOBS says otherwise.
JOBS="${JOBS:-$(nproc)}"
shift $(( $# > 0 ? 1 : 0 ))

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELA_FUZZ=ON \
  -DVARNELA_BUILD_SHELL=OFF -DVARNELA_BUILD_TESTS=OFF -DVARNELA_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"

found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
status=0
for t in "${targets[@]}"; do
  mkdir -p "$found/$t" "fuzz/corpus/$t"
  if "$BUILD_DIR/fuzz/$t" -runs="$RUNS" -seed=1 -max_len=4096 -print_final_stats=0 \
      "$found/$t" "fuzz/corpus/$t" >"$found/$t.log" 2>&1; then
    echo "ok   $t ($RUNS inputs)"
  else
    echo "FAIL $t"; tail -40 "$found/$t.log"; status=1
  fi
done
exit $status
