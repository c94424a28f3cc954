#!/usr/bin/env bash
# Installs what is missing, builds Orvane with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test with ctest; then builds the threaded tests of our own code with
# ThreadSanitizer and runs them, and runs each fuzz target for 20 seconds (scripts/fuzz.sh). Also
# builds the Release configuration with the benchmarks, so that what scripts/run.sh starts always
# compiles. Exits non-zero on any failure.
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
cd ../..

# The whole project built with clang, its thread-safety analysis and every warning an error: a
# member read without the lock that guards it does not build. The same build is the ThreadSanitizer
# one: the tests whose threads are our own (network endpoints, call session, receive ring, media
# graph, capture filter and cameras, main window and Qt platform under the offscreen platform, the
# directory's answers to a phone's searches, the mail server's workers) run
# under it. Only Qt's own libraries are suppressed (tests/tsan.supp); Qt runs its own event
# dispatcher there (QT_NO_GLIB), so that GLib's uninstrumented allocator stays out of the picture.
# Address-space randomisation is turned off for them: the sanitizer's fixed memory layout does not
# fit every kernel's random mappings.
threaded_tests=(unit_call_session unit_video integration_endpoints integration_media_graph integration_media_framework
  integration_v4l2_camera integration_main_window integration_qt_ui integration_reach unit_mail_server)
CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE_THREAD=ON \
  -DORVANE_WERROR=ON -DORVANE_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
failed=()
for test in "${threaded_tests[@]}"; do
  echo "ThreadSanitizer: $test"
  if ! (cd build/tsan && QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1 \
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../../tests/tsan.supp" \
        timeout 600 "${no_aslr[@]}" "bin/$test" >"$test.tsan.log" 2>&1); then
    failed+=("$test")
    tail -n 80 "build/tsan/$test.tsan.log"
  fi
done
if ((${#failed[@]} > 0)); then
  echo "ThreadSanitizer run failed: ${failed[*]} (logs in build/tsan/)"
  exit 1
fi
echo "ThreadSanitizer run clean: ${threaded_tests[*]}"

# Every parser that takes bytes from the network, fuzzed for a while (longer by hand).
bash scripts/fuzz.sh 20
