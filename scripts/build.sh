#!/usr/bin/env bash
# Builds the web interface (web/dist, and web/dist-test for the test build) and then the native
# side (which embeds the web build). With VARNELA_TEST_BUILD=ON (as scripts/test.sh sets it) also
# the test executable beside the release one; the release executable is the same either way.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
TEST_BUILD="${VARNELA_TEST_BUILD:-OFF}"

(cd web && npm run build --silent)
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DVARNELA_TEST_BUILD="$TEST_BUILD" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
