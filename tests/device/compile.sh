#!/bin/sh
# Device compile of the portable firmware (targets/device) into HOST_BUILD/device, configured on
# first use. Usage: tests/device/compile.sh SOURCE_DIR HOST_BUILD [JOBS]
set -eu
src=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
jobs=${3:-4}
out="$host/device"
if ! command -v arm-none-eabi-g++ >/dev/null; then
  echo "arm-none-eabi-g++ is missing: scripts/setup.sh installs gcc-arm-none-eabi" >&2
  exit 1
fi
if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$src/targets/device" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/targets/device/cortex_m4f.cmake" \
    -DKORVEX_HOST_BUILD="$host" >/dev/null
fi
cmake --build "$out" -j "$jobs"
