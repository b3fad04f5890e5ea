#!/usr/bin/env bash
# The main job: builds, then runs the library demo under Wine with a simulated phone tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
scenario="${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}"
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver -p 30
  # Start Wine'"'"'s session processes now, detached from our pipes, or CTest waits on them.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  HALVANE_DEVICE_SCENARIO="$(winepath -w "$1")" wine "$0/tools/qtkdemo.exe"
  rc=$?
  wineserver -k || true
  exit $rc' "$HALVANE_BUILD" "$scenario"
