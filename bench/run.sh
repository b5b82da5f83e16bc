#!/usr/bin/env bash
# Builds and runs every benchmark (plain build, optimised); each prints its own ratios and references.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
for bench in build/bench/bench_*; do
  echo "== ${bench##*/bench_}"
  "$bench" --benchmark_min_time=0.2 "$@"
done
echo "== cli_echo_pty"
python3 bench/cli_echo_pty.py build/korvex-sim
echo "== rpc_throughput"
python3 bench/rpc_throughput.py build
echo "== ble_rpc_throughput"
python3 bench/ble_rpc_throughput.py build
echo "== expansion_rpc_throughput"
python3 bench/expansion_rpc_throughput.py build
echo "== fuzz_packages (60 s per target)"
bench/fuzz_packages.sh 60
echo "== arm_size"
bench/arm_size.sh build
