#!/usr/bin/env bash
# Longer fuzzing of the package loader than the suite's bounded run: each target for SECONDS
# (default 300), from the test packages and the assets seeds. Prints each target's final stats;
# a crash leaves its input as crash-* in the current folder and fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-300}
build="$root/build"
cmake --build "$build" --target fuzz_elf_build fuzz_assets_build package_test_files
"$root/tests/fuzz/run.sh" "$build/tests/fuzz/fuzz_elf" 2000000000 "$build/tests/lib/korvex_application/packages" "$seconds"
"$root/tests/fuzz/run.sh" "$build/tests/fuzz/fuzz_assets" 2000000000 "$root/tests/fuzz/assets_seeds" "$seconds"
