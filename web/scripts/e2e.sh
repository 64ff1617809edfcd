#!/usr/bin/env bash
# The browser tests: every file, then the calls file in a network namespace of its own. The calls
# file runs whether or not an earlier file failed, so a run reports all it can; the run fails
# after, when either part did.
set -uo pipefail
cd "$(dirname "$0")/.."
npx vitest run --config vitest.e2e.config.ts
rest=$?
npm run --silent e2e:calls
calls=$?
[ "$rest" -eq 0 ] && [ "$calls" -eq 0 ]
