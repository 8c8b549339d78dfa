#!/bin/sh
# Installs the Debian 12 packages Lumaro needs to build, run and test, skipping those already
# present. Runs apt-get as root directly, or through sudo otherwise.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libarchive-dev libidn2-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  yt-dlp ffmpeg xvfb xauth webkit2gtk-driver dbus-daemon curl
  xdg-utils libglib2.0-bin

"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

# The page is built with npm (Node.js 20 or newer), which this script does not install.
if ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: npm (Node.js 20 or newer) is needed to build the page" >&2
  exit 1
fi

if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: need root or sudo to install:$missing" >&2
  exit 1
fi

echo "install-deps: installing$missing" >&2
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
