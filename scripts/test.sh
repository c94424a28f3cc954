#!/usr/bin/env bash
# Installs what is missing, builds Orvane with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test with ctest. Also builds the Release configuration with the benchmarks, so
# that what scripts/run.sh starts always compiles. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
cmake --build build/debug -j "$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cd build/debug
ctest --output-on-failure -j "$jobs"
