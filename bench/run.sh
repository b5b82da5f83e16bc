#!/usr/bin/env bash
# Builds and runs every benchmark (plain build, optimised); each prints its own ratios and references,
# and the lines they mark RESULT are gathered into one table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{
  for bench in build/bench/bench_*; do
    echo "== ${bench##*/bench_}"
    "$bench" --benchmark_min_time=0.2 "$@"
  done
  echo "== idle_cpu"
  python3 bench/idle_cpu.py build
  echo "== cli_echo_pty"
  python3 bench/cli_echo_pty.py build/korvex-sim
  echo "== rpc_throughput"
  python3 bench/rpc_throughput.py build
  echo "== storage_board"
  python3 bench/storage_board.py build
  echo "== ble_rpc_throughput"
  python3 bench/ble_rpc_throughput.py build
  echo "== expansion_rpc_throughput"
  python3 bench/expansion_rpc_throughput.py build
  echo "== fuzz_packages (60 s per target)"
  bench/fuzz_packages.sh 60
  echo "== arm_size"
  bench/arm_size.sh build
} 2>&1 | tee "$log"
echo "== summary (measured, unit, reference measured in the same run, ratio)"
grep '^RESULT ' "$log" | cut -d' ' -f2- | column -t
