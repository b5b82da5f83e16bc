#!/usr/bin/env bash
# Sets up, builds and starts the simulated device. Extra arguments go to korvex-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
exec build/korvex-sim "$@"
