#!/usr/bin/env bash
# Records the reference pictures of the screenshot comparison (tests/views/pixels/) again from
# the test build, after a change that is meant to alter what a window shows. Look at every
# picture it writes before committing them.
#   scripts/record-pixels.sh [BUILD-FOLDER]   (build/ by default; build it first)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
exec bash "$ROOT/tests/views/pixels.sh" "$BUILD/src/shell/test-build/varnela" "$BUILD/views-pixels" --record
