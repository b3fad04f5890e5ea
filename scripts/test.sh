#!/usr/bin/env bash
# Builds everything and runs every test program under Wine, inside one Xvfb display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
jobs="${HALVANE_TEST_JOBS:-$(nproc)}"
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver -p 30
  # Start Wine'"'"'s session processes now, detached from our pipes, or CTest waits on them.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  ctest --test-dir "$0" --output-on-failure -j "$1" --timeout 300
  rc=$?
  wineserver -k || true
  exit $rc' "$HALVANE_BUILD" "$jobs"
