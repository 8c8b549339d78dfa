#!/bin/sh
# Runs the end-to-end suite: a virtual X display, a private session bus, WebKitWebDriver and
# the program under test. Usage: run.sh <path to lumaro> [artifacts folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
LUMARO_E2E_APP=$(realpath "$1")
LUMARO_E2E_ARTIFACTS=${2:-}
export LUMARO_E2E_APP LUMARO_E2E_ARTIFACTS
for tool in xvfb-run dbus-run-session WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node --test --test-timeout=240000 --test-reporter=spec "$here/shell.test.mjs"
