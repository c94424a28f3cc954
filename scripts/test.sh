#!/usr/bin/env bash
# Installs what is missing, builds Orvane with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test with ctest; then runs the threaded tests of our own code built with
# ThreadSanitizer, and each fuzz target for 20 seconds (scripts/fuzz.sh). Also builds the Release
# configuration with the benchmarks, so that what scripts/run.sh starts always compiles. Exits
# non-zero on any failure.
#
#   scripts/test.sh                      everything, as CI runs it
#   scripts/test.sh --repeat N REGEX     builds once, then runs the tests that match REGEX N times
#                                        and prints each one's passes and slowest run
#
# The ThreadSanitizer and fuzz builds go on beside ctest at idle priority: the end-to-end tests
# spend most of their time waiting for what a person would wait for, and the builds take only the
# cores that the tests leave, so that no test's pictures wait for a compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=0
pattern=""
if [ "${1:-}" = "--repeat" ]; then
  if [ $# -ne 3 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/test.sh [--repeat N TEST_REGEX]" >&2
    exit 2
  fi
  repeat="$2"
  pattern="$3"
elif [ $# -ne 0 ]; then
  echo "usage: scripts/test.sh [--repeat N TEST_REGEX]" >&2
  exit 2
fi

# Where the time goes: each stage's seconds, printed as it ends and again at the end.
started=$SECONDS
stage_started=$SECONDS
stages=()
stage_done() {
  stages+=("$(printf '%-64s %5d s' "$1" $((SECONDS - stage_started)))")
  echo "test.sh: $1 took $((SECONDS - stage_started)) s"
  stage_started=$SECONDS
}

bash scripts/install-deps.sh
stage_done "installing what is missing"

jobs=$(nproc 2>/dev/null || echo 2)
# ctest counts two slots a core: a test that keeps a core busy takes two (PROCESSORS in
# tests/CMakeLists.txt), one that mostly waits takes one.
test_slots=$((jobs * 2))

cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
cmake --build build/debug -j "$jobs"
stage_done "AddressSanitizer and UBSan build"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"
stage_done "Release build with the benchmarks"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

if ((repeat > 0)); then
  exec bash scripts/repeat.sh "$repeat" "$pattern" "$test_slots"
fi

# The tests whose threads are our own (network endpoints, call session, receive ring, media graph,
# capture filter and cameras, main window and Qt platform under the offscreen platform, the
# directory's answers to a phone's searches, the mail server's workers, the SIP agent's thread)
# run under ThreadSanitizer (below).
threaded_tests=(unit_call_session unit_video integration_endpoints integration_media_graph integration_media_framework
  integration_v4l2_camera integration_main_window integration_qt_ui integration_reach unit_mail_server
  integration_two_phones integration_sipcall)

# The whole project read by clang, its thread-safety analysis and every warning an error: a member
# read without the lock that guards it does not build. The programs and the threaded tests are
# built, with ThreadSanitizer; the other tests, which that run does not need, are only analysed
# (-fsyntax-only, scripts/unbuilt_sources.cmake), at a fraction of a build's cost. Then the fuzz
# targets. All at idle priority, beside ctest.
idle=(nice -n 19)
if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0); fi
mkdir -p build
background_builds() {
  local built
  built=$(IFS=';'; echo "${threaded_tests[*]}")
  CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE_THREAD=ON \
    -DORVANE_WERROR=ON -DORVANE_BUILD_BENCH=OFF &&
    cmake --build build/tsan -j "$jobs" --target orvane orvane-directory orvane-study orvane-mail "${threaded_tests[@]}" &&
    cmake -DBUILD=build/tsan -DOUT=build/tsan/unbuilt-sources.sh "-DBUILT=$built" -P scripts/unbuilt_sources.cmake &&
    tr '\n' '\0' <build/tsan/unbuilt-sources.sh | xargs -0 -r -n 1 -P "$jobs" bash -c 'eval "$1"' analyse &&
    bash scripts/fuzz.sh --build-only
}
"${idle[@]}" bash -c "$(declare -f background_builds); $(declare -p threaded_tests); jobs=$jobs; background_builds" \
  >build/background-builds.log 2>&1 &
background=$!

ctest_status=0
(cd build/debug && ctest --output-on-failure -j "$test_slots") || ctest_status=$?
stage_done "ctest ($test_slots slots)"

background_status=0
wait "$background" || background_status=$?
stage_done "the rest of the clang analysis, ThreadSanitizer and fuzz builds"
if ((ctest_status != 0)); then
  echo "ctest failed (exit $ctest_status)"
  exit "$ctest_status"
fi
if ((background_status != 0)); then
  tail -n 80 build/background-builds.log
  echo "the ThreadSanitizer or fuzz build failed (build/background-builds.log)"
  exit 1
fi

# The threaded tests under ThreadSanitizer, side by side. Only Qt's own libraries are suppressed
# (tests/tsan.supp); Qt runs its own event dispatcher there (QT_NO_GLIB), so that GLib's
# uninstrumented allocator stays out of the picture. Address-space randomisation is turned off for
# them: the sanitizer's fixed memory layout does not fit every kernel's random mappings.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
run_threaded_test() {
  local test="$1" status=0
  (cd build/tsan && QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1 \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../../tests/tsan.supp" \
    timeout 600 "${no_aslr[@]}" "bin/$test" >"$test.tsan.log" 2>&1) || status=$?
  echo "$status" >"build/tsan/$test.tsan.status"
}
rm -f build/tsan/*.tsan.status
for test in "${threaded_tests[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "ThreadSanitizer: $test"
  run_threaded_test "$test" &
done
wait
failed=()
for test in "${threaded_tests[@]}"; do
  if [ "$(cat "build/tsan/$test.tsan.status" 2>/dev/null)" != 0 ]; then failed+=("$test"); fi
done
if ((${#failed[@]} > 0)); then
  for test in "${failed[@]}"; do tail -n 80 "build/tsan/$test.tsan.log"; done
  echo "ThreadSanitizer run failed: ${failed[*]} (logs in build/tsan/)"
  exit 1
fi
echo "ThreadSanitizer run clean: ${threaded_tests[*]}"
stage_done "ThreadSanitizer run"

# Every parser that takes bytes from the network, fuzzed for a while (longer by hand).
bash scripts/fuzz.sh 20
stage_done "fuzz targets, 20 s each"

echo "test.sh: where the time went"
printf '  %s\n' "${stages[@]}"
echo "  $(printf '%-64s %5d s' "in all" $((SECONDS - started)))"
