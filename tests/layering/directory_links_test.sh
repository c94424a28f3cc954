#!/usr/bin/env bash
# A server program (orvane-directory, orvane-mail) runs on a server: it must not pull in the phone's video codecs, sound, camera,
# GUI or HTTP libraries. Fails, naming them, when ldd shows any.
set -euo pipefail
program="$1"
linked=$(ldd "$program")
if ! grep -q "libc.so" <<<"$linked"; then
  echo "ldd shows no C library for $program:"
  echo "$linked"
  exit 1
fi
if unwanted=$(grep -E "libx264|libavcodec|libavformat|libavutil|libasound|libv4l|libQt|libcurl" <<<"$linked"); then
  echo "$program links libraries of the phone:"
  echo "$unwanted"
  exit 1
fi
echo "$program links none of the phone's libraries"
