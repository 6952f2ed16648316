#!/usr/bin/env bash
# Builds everything and runs every test suite under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Every option spelled out: the build folder may have been configured by run.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVALA_BUILD_TESTS=ON -DCORVALA_BUILD_BENCH=ON -DCORVALA_BUILD_WEB=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@"
