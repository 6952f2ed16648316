#!/usr/bin/env bash
# Builds Corvala and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Every option spelled out: the build folder may have been configured by test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVALA_BUILD_TESTS=OFF -DCORVALA_BUILD_BENCH=OFF -DCORVALA_BUILD_WEB=ON
cmake --build build -j"$(nproc)" --target corvala
exec ./build/corvala "$@"
