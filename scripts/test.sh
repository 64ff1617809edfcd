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
echo "== native tests"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1

echo "== fuzz targets (short runs)"
scripts/fuzz.sh 2000 || status=1

echo "== formatting"
git ls-files '*.cpp' '*.h' '*.cc' '*.c' | xargs clang-format --dry-run -Werror || status=1
(cd web && npx prettier --check . >/dev/null) || { echo "prettier: run 'npm run format' in web/"; status=1; }

echo "== web tests"
(cd web && npm run --silent lint --if-present && npm test --silent) || status=1
(cd web && npm run --silent --if-present e2e) || status=1

if [ -f testing/workspace/package.json ]; then
  echo "== workspace server tests"
  (cd testing/workspace && npm test --silent) || status=1
fi

exit $status
