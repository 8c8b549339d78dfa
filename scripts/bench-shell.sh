#!/bin/sh
# Measures the window shell (not a test): time to first paint, idle PSS of the program and
# WebKit's helper processes, bridge round trips. Usage: bench-shell.sh [lumaro] [runs]
set -eu
cd "$(dirname "$0")/.."
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node scripts/bench-shell.mjs "${1:-build/lumaro}" "${2:-5}" 2>&1 | grep -v -e '^dbus-daemon' -e 'RemoteInspector' -e '^SpiRegistry' -e '^$'
