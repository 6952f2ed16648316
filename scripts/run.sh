#!/usr/bin/env bash
# Builds Corvala and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALA_BUILD_TESTS=OFF -DCORVALA_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target corvala
exec ./build/corvala "$@"
