#!/usr/bin/env bash
# Installs what is missing, builds Orvane (Release) and starts the phone. When no directory
# server is set (ORVANE_DIRECTORY_ADDRESS), a local one is started on loopback first.
# The phone runs with the data folder as its working directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

bin="$root/build/release/bin"
data_dir="${ORVANE_DATA_DIR:-$HOME/Documents/Personal/Orvane}"
mkdir -p "$data_dir"
if [ -f "$root/res/phonering1.wav" ]; then cp -n "$root/res/phonering1.wav" "$data_dir/"; fi

if [ -z "${ORVANE_DIRECTORY_ADDRESS:-}" ] && [ -x "$bin/orvane-directory" ]; then
  "$bin/orvane-directory" --bind 127.0.0.1 &
  directory_pid=$!
  trap 'kill "$directory_pid" 2>/dev/null || true' EXIT
fi

cd "$data_dir"
"$bin/orvane"
