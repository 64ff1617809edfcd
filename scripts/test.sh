#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (CTest, including the shell
# smoke tests under Xvfb, run on the test executable, and the check that the release executable
# carries nothing test-only), the formatting of the C++ and web sources, the web interface (Vitest,
# Playwright) and the test workspace server.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/install-deps.sh
testing/tls/trust.sh
# The test build: the release executable and, beside it, the one with the test hooks.
VARNELA_TEST_BUILD=ON scripts/build.sh

status=0
failed=()
# Records a failed stage; the summary at the end names them, since only the tail of a long
# run may be kept.
fail() { status=1; failed+=("$1"); }

echo "== native tests"
# The benchmarks (label "bench") are left to a quiet machine: see the README.
native_failed=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600 -LE bench) || { native_failed=1; fail "native tests"; }

echo "== fuzz targets (short runs)"
scripts/fuzz.sh 2000 || fail "fuzz targets"

echo "== formatting"
git ls-files '*.cpp' '*.h' '*.cc' '*.c' | xargs clang-format --dry-run -Werror || fail "C++ formatting"
(cd web && npx prettier --check . >/dev/null) || { echo "prettier: run 'npm run format' in web/"; fail "web formatting"; }

echo "== web tests"
(cd web && npm run --silent lint --if-present) || fail "web lint"
(cd web && npm test --silent) || fail "web unit tests"
(cd web && npm run --silent --if-present e2e) || fail "browser tests"

if [ -f testing/workspace/package.json ]; then
  echo "== workspace server tests"
  (cd testing/workspace && npm test --silent) || fail "workspace server tests"
fi

echo "== summary"
if [ $status -eq 0 ]; then
  echo "every stage passed"
  exit 0
fi
printf 'failed: %s\n' "${failed[@]}"
# The list is ctest's own from its last run that had failures: it is left in place by a run that
# passes, so it is read only when this run's native tests failed.
list=build/Testing/Temporary/LastTestsFailed.log
if [ $native_failed -eq 1 ] && [ -s "$list" ]; then
  echo "native tests that failed:"
  cat "$list"
  # The failing tests once more, with their output here at the end where it is kept.
  (cd build && ctest --rerun-failed --output-on-failure --timeout 600 2>&1 | tail -n 150) || true
fi
exit $status
