#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Orvane needs.
# Idempotent: packages already present are not fetched again. Works as root or through sudo.
set -euo pipefail

packages=(
  cmake g++ pkg-config make googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libx264-dev libavcodec-dev libavutil-dev libavformat-dev libswscale-dev
  libv4l-dev libasound2-dev libcurl4-openssl-dev libsqlite3-dev libicu-dev libcpp-httplib-dev libsodium-dev libssl-dev
  libre-dev baresip-core baresip-ffmpeg kamailio
  xvfb xdotool x11-apps imagemagick iproute2 nftables conntrack xauth tesseract-ocr tesseract-ocr-eng openssl
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
