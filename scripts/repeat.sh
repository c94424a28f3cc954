#!/usr/bin/env bash
# Runs the tests of build/debug that match a regular expression N times (ctest -R), side by side as
# scripts/test.sh runs them, and prints a table: each test's passes out of N and its slowest run.
# The output of every failed run is kept in build/debug/repeat/. Exits non-zero when any run failed.
#
#   scripts/repeat.sh N TEST_REGEX [SLOTS]      (scripts/test.sh --repeat N TEST_REGEX builds first)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/repeat.sh N TEST_REGEX [SLOTS]" >&2
  exit 2
fi
runs="$1"
pattern="$2"
slots="${3:-$(($(nproc 2>/dev/null || echo 2) * 2))}"

out="build/debug/repeat"
rm -rf "$out"
mkdir -p "$out"
declare -A passes=() slowest=()
for ((run = 1; run <= runs; ++run)); do
  log="$out/run-$run.log"
  (cd build/debug && ctest --output-on-failure -j "$slots" -R "$pattern") >"$log" 2>&1 || true
  # "  3/12 Test  #7: e2e_call ......   Passed   52.10 sec" and "***Failed", "***Timeout", ...
  while read -r name result seconds; do
    [[ -v "passes[$name]" ]] || passes[$name]=0
    if [ "$result" = Passed ]; then passes[$name]=$((passes[$name] + 1)); fi
    if [ -z "${slowest[$name]:-}" ] || awk -v a="$seconds" -v b="${slowest[$name]}" 'BEGIN { exit !(a > b) }'; then
      slowest[$name]="$seconds"
    fi
  done < <(sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) [ .]*(\*+)?([A-Za-z]+)[^0-9]* ([0-9.]+) sec$/\1 \3 \4/p' "$log")
  echo "run $run of $runs: $(grep -E '^[0-9]+% tests passed' "$log" || echo "no test matched $pattern")"
  if grep -qE '^[0-9]+% tests passed, [1-9]' "$log"; then echo "  its output: $log"; fi
done

if ((${#passes[@]} == 0)); then
  echo "no test matched $pattern"
  exit 1
fi
failed=0
printf '\n%-72s %8s %12s\n' "test" "passes" "slowest (s)"
while read -r name; do
  printf '%-72s %5s/%-2s %12s\n' "$name" "${passes[$name]}" "$runs" "${slowest[$name]}"
  if ((passes[$name] < runs)); then failed=1; fi
done < <(printf '%s\n' "${!passes[@]}" | sort)
if ((failed)); then
  echo "some runs failed"
  exit 1
fi
echo "every run passed"
