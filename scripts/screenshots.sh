#!/usr/bin/env bash
# Takes screenshots of the main window in each of its four views under Xvfb into docs/,
# docs/call.png and docs/call-chat.png from a run of the end-to-end call test (Alice left, Bob right),
# and the pictures of the features the README explains from their own end-to-end tests: the private
# call's check, the Contacts dialog, the peer's line as it is typed, and a sign mail being recorded.
# Needs a built orvane (build/release or build/debug), the tests of build/debug, and the GUI test
# packages of install-deps.sh.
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
  ORVANE_AUTO_ANSWER='*=ok' ASAN_OPTIONS=detect_leaks=0 exec "$bin" >/dev/null 2>&1) &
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

kill "$phone" 2>/dev/null || true

# The call pictures are the ones the end-to-end test takes of both windows.
e2e_dir="$work/e2e"
mkdir -p "$e2e_dir"
TEST_TMPDIR="$e2e_dir" ORVANE_BIN_DIR="$root/build/debug/bin" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
  "$root/build/debug/bin/e2e_call" >/dev/null
pair() {
  convert "$e2e_dir/orvane_e2e_call/alice-$1.png" -bordercolor white -border 6 "$work/left.png"
  convert "$e2e_dir/orvane_e2e_call/bob-$1.png" -bordercolor white -border 6 "$work/right.png"
  convert "$work/left.png" "$work/right.png" +append "$root/docs/$2"
}
pair call call.png
pair chat call-chat.png

# The features' pictures, which their end-to-end tests save as they run (side by side).
features() {
  TEST_TMPDIR="$e2e_dir" ORVANE_BIN_DIR="$root/build/debug/bin" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$root/build/debug/bin/$1" --gtest_filter="$2" >/dev/null
}
pids=()
features e2e_private_call 'PrivateCallE2e.TheWireHoldsNoPictureNoChatAndNothingOfTheCallInClear' & pids+=($!)
features e2e_reach '*' & pids+=($!)
features e2e_live_text 'LiveText.CharactersCrossAsTheyAreTypedThroughLossAndWithoutACamera' & pids+=($!)
features e2e_sign_mail '*' & pids+=($!)
wait "${pids[@]}"
# Each screen trimmed of the empty desktop around the windows.
convert "$e2e_dir/orvane_e2e_private/check.png" -trim +repage "$root/docs/private-check.png"
convert "$e2e_dir/orvane_e2e_reach/contacts.png" -trim +repage "$root/docs/contacts.png"
convert "$e2e_dir/orvane_e2e_live_text_orvane/bob-live.png" "$root/docs/live-line.png"
convert "$e2e_dir/orvane_e2e_sign_mail/sign-mail.png" -trim +repage "$root/docs/sign-mail.png"
