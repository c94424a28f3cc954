#!/usr/bin/env bash
# Takes screenshots of the main window in each of its four views under Xvfb into docs/.
# Needs a built orvane (build/release or build/debug) and the GUI test packages of install-deps.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/release/bin/orvane"
[ -x "$bin" ] || bin="$root/build/debug/bin/orvane"
work="$(mktemp -d)"
display=:93
Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$phone" "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
(cd "$work" && DISPLAY=$display ORVANE_CONFIG_DIR="$work/config" ORVANE_BIND_ADDRESS=127.0.0.93 \
  ORVANE_AUTO_ANSWER='*=ok' ASAN_OPTIONS=detect_leaks=0 "$bin" >/dev/null 2>&1) &
phone=$!
sleep 3
shot() { DISPLAY=$display import -window root -crop 528x354+0+0 "$root/docs/$1"; }
shot main-window.png
# The fifth toolbar button steps through the views 2, 3, 0 and back to 1.
for view in 2 3 0; do
  DISPLAY=$display xdotool mousemove 111 33 click 1
  sleep 0.5
  shot "main-window-view$view.png"
done
