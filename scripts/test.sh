#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh          plain build
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer, whole suite
#   scripts/test.sh tsan     ThreadSanitizer, kernel and core tests
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/setup.sh "$preset" --tests
dir=build
[ "$preset" = default ] || dir="build-$preset"
filter=()
[ "$preset" = tsan ] && filter=(-L core)
exec ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 300 "${filter[@]}"
