#!/usr/bin/env bash
# Builds the web interface and then the native side (which embeds the web build). With
# VARNELA_TEST_BUILD=ON (as scripts/test.sh sets it) also the test executable beside the release
# one, with the web build of the tests; the release executable is the same either way.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
TEST_BUILD="${VARNELA_TEST_BUILD:-OFF}"

(cd web && npm run build --silent)
if [ "$TEST_BUILD" = ON ]; then (cd web && npm run build:test --silent); fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DVARNELA_TEST_BUILD="$TEST_BUILD" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
