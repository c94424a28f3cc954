#!/usr/bin/env bash
# scripts/run.sh --demo as a new user starts it, on an X server without a window manager: the
# script installs what is missing, builds, starts a directory server and two phones and dials
# through Alice's window; the call must come up on both phones (their status lines, as the UI logs
# record them, read "Connected to" the other).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
# The first free display, as Xvfb reports it: other end-to-end tests run beside this one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
demo=""
finish() {
  if [ -n "$demo" ]; then kill -TERM -- "-$demo" 2>/dev/null; wait "$demo" 2>/dev/null; fi
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
display=""
for _ in $(seq 100); do
  if [ -z "$display" ] && grep -q '^[0-9]' "$work/display" 2>/dev/null; then display=":$(head -n 1 "$work/display")"; fi
  if [ -n "$display" ] && DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1; then break; fi
  sleep 0.1
done

# What an earlier demo left would read as this one's call.
rm -rf "$root/build/demo"
# Its own process group, so that the whole demo ends with the test.
DISPLAY="$display" setsid bash "$root/scripts/run.sh" --demo >"$work/demo.log" 2>&1 &
demo=$!
alice="$root/build/demo/Alice/ui.jsonl"
bob="$root/build/demo/Bob/ui.jsonl"
for _ in $(seq 2400); do
  if grep -q '"text":"Connected to 12065550103, 0:0[1-9]' "$alice" 2>/dev/null &&
     grep -q '"text":"Connected to 12065550102, 0:0[1-9]' "$bob" 2>/dev/null; then
    echo "the demo's call is up: $(grep -c 'Connected to' "$alice") status lines on Alice's phone"
    exit 0
  fi
  if ! kill -0 "$demo" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "the demo's call did not come up"
cat "$work/demo.log"
tail -n 5 "$alice" "$bob" 2>/dev/null
tail -n 20 "$root/build/demo/directory.log" 2>/dev/null
exit 1
