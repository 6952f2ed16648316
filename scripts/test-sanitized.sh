#!/usr/bin/env bash
# Builds the back end's GoogleTest suites with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs them under ctest (no interface or window suites).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALA_SANITIZE=ON \
  -DCORVALA_BUILD_TESTS=ON -DCORVALA_BUILD_WEB=OFF -DCORVALA_BUILD_BENCH=OFF
cmake --build build-asan --target corvala_tests -j"$(nproc)"
cd build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --output-on-failure --no-tests=error -j"$(nproc)" -LE e2e "$@"
