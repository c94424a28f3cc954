#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 20) on a copy of its seed corpus
# (tests/fuzz/corpus/<target>), so that the repository is not changed; as many at once as the
# machine has cores, each on one. A crash, a leak or a failed check is a failure: the script stops
# with a non-zero exit code and keeps the input that did it in build/fuzz/crashes/. With
# --coverage it also prints, for each target, the functions of ours that its run reached and how
# many of their edges; with --build-only it builds and runs nothing.
#
#   scripts/fuzz.sh [SECONDS] [--coverage] [--build-only]     (scripts/test.sh runs it with 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
coverage=0
build_only=0
for arg in "$@"; do
  case "$arg" in
    --coverage) coverage=1 ;;
    --build-only) build_only=1 ;;
    *) seconds="$arg" ;;
  esac
done

targets=(fuzz_udp_datagram fuzz_extension_messages fuzz_control_stream fuzz_directory_server fuzz_relay fuzz_study_form
  fuzz_private_call fuzz_sign_mail fuzz_h264_payload fuzz_t140_payload fuzz_sdp_offer
  fuzz_rtcp_feedback fuzz_sip_request)
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"

if ((build_only)); then exit 0; fi

mkdir -p build/fuzz/crashes
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_target() {
  local target="$1" work="build/fuzz/corpus/$1"
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "tests/fuzz/corpus/$target/." "$work/"
  local options=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10
                 -artifact_prefix="build/fuzz/crashes/$target-")
  if ((coverage)); then options+=(-print_coverage=1); fi
  local status=0
  "build/fuzz/bin/$target" "${options[@]}" "$work" >"build/fuzz/$target.log" 2>&1 || status=$?
  echo "$status" >"build/fuzz/$target.status"
}
rm -f build/fuzz/*.status
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzz: $target for $seconds s"
  run_target "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "build/fuzz/$target.status" 2>/dev/null)" != 0 ]; then
    tail -n 60 "build/fuzz/$target.log"
    echo "fuzz: $target failed (the input is in build/fuzz/crashes/)"
    failed+=("$target")
    continue
  fi
  echo "fuzz: $target"
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|cov: " "build/fuzz/$target.log" | tail -n 3 || true
  if ((coverage)); then grep "COVERED_FUNC" "build/fuzz/$target.log" | grep -vE "testing_support|std::|__" || true; fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran $seconds s without a failure"
