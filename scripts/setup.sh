#!/usr/bin/env bash
# Installs the Debian packages the build (and with --tests, the test suite) needs, only those
# missing, then configures and builds one preset.
# Usage: scripts/setup.sh [PRESET] [--tests]   (PRESET: default, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
with_tests=${2:-}

packages=(build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nanopb libnanopb-dev libmbedtls-dev duktape-dev libcivetweb-dev
  xfonts-100dpi xfonts-base fonts-spleen pcf2bdf
  dosfstools mtools nlohmann-json3-dev libpng-dev libgif-dev ccache clang
  socat picocom)  # the README's way to the control socket and the command line
# The browser test of the web view drives Debian's Chromium; protoc decodes RPC replies on its own;
# the ARM toolchain judges the package loader's ARM relocations and compiles the firmware for the
# device.
[ "$with_tests" = --tests ] && packages+=(chromium protobuf-compiler
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

dir=build
[ "$preset" = default ] || dir="build-$preset"
[ -f "$dir/build.ninja" ] || cmake --preset "$preset" >/dev/null
cmake --build "$dir" -j "$(nproc)"
