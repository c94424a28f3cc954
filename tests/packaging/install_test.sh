#!/usr/bin/env bash
# What `cmake --install` and CPack make of a build: the programs, the launcher, the desktop entry,
# the icon and the ring tone in their standard places; the launcher starts the phone in its data
# folder with the ring tone there; the Debian package holds the same files and names its
# dependencies.
#   tests/packaging/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=(bin/orvane bin/orvane-directory bin/orvane-study bin/orvane-start share/applications/orvane.desktop
           share/icons/hicolor/48x48/apps/orvane.png share/orvane/phonering1.wav share/doc/orvane/README.md)
for f in "${installed[@]}"; do
  [ -e "$work/prefix/$f" ] || fail "cmake --install did not place $f"
done
[ -x "$work/prefix/bin/orvane-start" ] || fail "the launcher is not executable"
grep -qx 'Exec=orvane-start' "$work/prefix/share/applications/orvane.desktop" || fail "the desktop entry does not start the launcher"
grep -qx 'Icon=orvane' "$work/prefix/share/applications/orvane.desktop" || fail "the desktop entry names no icon"

# The launcher: a data folder is made, the ring tone placed in it, and the phone starts there, on an
# address that no other test uses. A machine busy with other tests starts it slowly: the test waits
# for what the phone writes, up to a minute, not for a fixed time.
env ORVANE_DATA_DIR="$work/data" ORVANE_CONFIG_DIR="$work/config" ORVANE_UI_LOG="$work/ui.jsonl" \
  ORVANE_BIND_ADDRESS=127.0.0.160 ORVANE_DIRECTORY_ADDRESS=127.0.0.160 ORVANE_CAMERA=test ORVANE_AUDIO_DEVICE=null \
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
  timeout 60 "$work/prefix/bin/orvane-start" >"$work/phone.out" 2>&1 &
phone=$!
for _ in $(seq 600); do
  if grep -q '"Disconnected, 0:00"' "$work/ui.jsonl" 2>/dev/null &&
     grep -q "starting logging at" "$work/data/orvane_debug.txt" 2>/dev/null; then
    break
  fi
  kill -0 "$phone" 2>/dev/null || break
  sleep 0.1
done
kill "$phone" 2>/dev/null || true
wait "$phone" 2>/dev/null || true
cmp -s "$work/prefix/share/orvane/phonering1.wav" "$work/data/phonering1.wav" || fail "the launcher did not place the ring tone"
grep -q '"Disconnected, 0:00"' "$work/ui.jsonl" 2>/dev/null || fail "the phone did not start: $(cat "$work/phone.out")"
grep -q "starting logging at" "$work/data/orvane_debug.txt" 2>/dev/null || fail "the phone did not run in its data folder"

# The Debian package.
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/orvane_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "CPack made no .deb"
contents=$(dpkg-deb -c "$deb")
for f in "${installed[@]}"; do
  grep -q "\./usr/$f\$" <<<"$contents" || fail "the package lacks /usr/$f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libx264 libavcodec libqt6widgets6 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "the package does not depend on $d: $depends"
done
echo "installed files, launcher and package: ok"
