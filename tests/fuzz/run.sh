#!/bin/sh
# Runs a fuzz target over RUNS inputs grown from the SEED folder, in a scratch corpus of its own
# (the seeds are only read). Usage: run.sh TARGET RUNS SEED_DIR [MAX_SECONDS]
set -eu
target=$1
runs=$2
seeds=$3
seconds=${4:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$target" -runs="$runs" -max_total_time="$seconds" -seed=1 -max_len=65536 -print_final_stats=1 "$scratch" "$seeds"
