#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows with mingw-w64: pirvsample.exe on
# the system's dialog manager, pirvctl.exe, and the tests that run on Windows;
# then the installer, BUILD_DIR/PirvSample-<version>-win64.exe.
# Usage: windows-build.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
jobs=${JOBS:-$(nproc)}

# CMAKE_FLAGS: further options, as the Makefile passes them (split into words).
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPIRV_WITH_DIALOG=ON -DPIRV_WITH_BENCH=OFF ${CMAKE_FLAGS:-}
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G NSIS)
