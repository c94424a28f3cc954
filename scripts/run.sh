#!/usr/bin/env bash
# Installs what is missing, builds Orvane (Release) and starts the phone. When no directory
# server is set (ORVANE_DIRECTORY_ADDRESS), a local one is started on loopback first.
# The phone runs with the data folder as its working directory.
#
#   scripts/run.sh          the phone, with the camera of this computer
#   scripts/run.sh --demo   a call between two phones on this computer, with the test camera:
#                           a local directory server, Alice on 127.0.0.2 dials Bob on 127.0.0.3,
#                           Bob's phone answers; chat between the two windows, close them to end
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

demo=false
case "${1:-}" in
  "") ;;
  --demo) demo=true ;;
  *) echo "usage: scripts/run.sh [--demo]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

bin="$root/build/release/bin"
ring_tone="$root/res/phonering1.wav"
children=()
stop_children() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT

# The phone pins the key that signs the directory server's key answers, which the server writes at
# its start into its key folder (the same key at every start).
pin_directory_key() {
  local key_file="$1/public_key"
  for _ in $(seq 100); do
    [ -s "$key_file" ] && break
    sleep 0.1
  done
  if [ -s "$key_file" ]; then export ORVANE_DIRECTORY_KEY="${ORVANE_DIRECTORY_KEY:-$(head -c 64 "$key_file")}"; fi
}
trap 'exit 143' INT TERM

if ! $demo; then
  data_dir="${ORVANE_DATA_DIR:-$HOME/Documents/Personal/Orvane}"
  mkdir -p "$data_dir"
  cp -n "$ring_tone" "$data_dir/"
  if [ -z "${ORVANE_DIRECTORY_ADDRESS:-}" ]; then
    "$bin/orvane-directory" --bind 127.0.0.1 --key-dir "$root/build/local-directory" &
    children+=($!)
    pin_directory_key "$root/build/local-directory"
  fi
  cd "$data_dir"
  "$bin/orvane"
  exit $?
fi

# The demo keeps everything under build/demo: the directory server's log and, for each phone,
# its settings file (number and name) and its data folder.
demo_dir="$root/build/demo"
directory_port=18238
rm -rf "$demo_dir"
mkdir -p "$demo_dir"
"$bin/orvane-directory" --bind 127.0.0.1 --port "$directory_port" --key-dir "$demo_dir/directory-key" \
  >"$demo_dir/directory.log" 2>&1 &
children+=($!)
pin_directory_key "$demo_dir/directory-key"

# start_phone NAME NUMBER ADDRESS AUTO_ANSWER: leaves the process id in phone_pid.
start_phone() {
  local name=$1 number=$2 address=$3 answers=$4
  local folder="$demo_dir/$name"
  mkdir -p "$folder/config" "$folder/data"
  printf '[SOFTWARE]\nOrvane\\PhoneNumber=%s\nOrvane\\UserName=%s\n' "$number" "$name" >"$folder/config/orvane.ini"
  cp "$ring_tone" "$folder/data/"
  (
    cd "$folder/data"
    # xdotool reaches the windows through X11, also under a Wayland desktop (XWayland).
    if [ -n "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=xcb; fi
    ORVANE_CAMERA=test ORVANE_BIND_ADDRESS="$address" ORVANE_DIRECTORY_ADDRESS=127.0.0.1 \
      ORVANE_DIRECTORY_PORT="$directory_port" ORVANE_CONFIG_DIR="$folder/config" ORVANE_DATA_DIR="$folder/data" \
      ORVANE_AUTO_ANSWER="$answers" ORVANE_UI_LOG="$folder/ui.jsonl" \
      exec "$bin/orvane" >"$folder/orvane.log" 2>&1
  ) &
  phone_pid=$!
  children+=("$phone_pid")
}

# wait_for_log TEXT SECONDS: waits until the directory server has logged TEXT.
wait_for_log() {
  for _ in $(seq $(($2 * 10))); do
    if grep -q "$1" "$demo_dir/directory.log"; then return 0; fi
    sleep 0.1
  done
  return 1
}

start_phone Bob 12065550103 127.0.0.3 "Connection=yes"
bob=$phone_pid
wait_for_log "KeepAlive from 12065550103" 20 || { echo "Bob's phone did not reach the directory server" >&2; exit 1; }
start_phone Alice 12065550102 127.0.0.2 ""
alice=$phone_pid
# Alice's first KeepAlive may leave before her number is read; the one that names her brings
# her the list with Bob online.
wait_for_log "KeepAlive from 12065550102" 25 || { echo "Alice's phone did not reach the directory server" >&2; exit 1; }
sleep 1

# focus WINDOW: gives the window the keyboard; without a window manager only the X server can.
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowactivate --sync "$1" 2>/dev/null || true
}

# dial_bob: Ctrl+D to Alice's window, Bob's number into the dial dialog once it is there, Enter;
# true once the directory server has Alice's LookupReq.
dial_bob() {
  local dialog
  dialog=$(xdotool search --name '^IP Address$' 2>/dev/null | head -n 1 || true)
  if [ -z "$dialog" ]; then
    focus "$alice_window"
    xdotool key ctrl+d
    for _ in $(seq 100); do
      dialog=$(xdotool search --name '^IP Address$' 2>/dev/null | head -n 1 || true)
      if [ -n "$dialog" ]; then break; fi
      sleep 0.1
    done
  fi
  [ -n "$dialog" ] || return 1
  focus "$dialog"
  xdotool key ctrl+a
  xdotool type --delay 40 2065550103
  xdotool key Return
  wait_for_log "LookupReq from 12065550102" 5
}

dialled=false
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  alice_window=$(xdotool search --all --sync --pid "$alice" --name Orvane_PC 2>/dev/null | head -n 1 || true)
  bob_window=$(xdotool search --all --sync --pid "$bob" --name Orvane_PC 2>/dev/null | head -n 1 || true)
  if [ -n "$alice_window" ] && [ -n "$bob_window" ]; then
    xdotool windowmove "$alice_window" 0 0 windowmove "$bob_window" 600 0 || true
    # Keys that reach no window (a desktop still busy mapping them) are sent once more.
    if dial_bob || dial_bob; then dialled=true; fi
  fi
fi
if $dialled; then
  echo "Alice (12065550102) is calling Bob (12065550103); Bob's phone answers by itself."
else
  echo "Dial Bob from Alice's window: Ctrl+D, then 2065550103 and Enter."
fi
echo "Open the chat panel with the Aa button. Close both windows to end the demo."
wait "$alice" "$bob" || true
