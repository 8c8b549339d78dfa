#!/bin/sh
# Installs what is missing, builds, and starts Lumaro.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
exec ./build/lumaro "$@"
