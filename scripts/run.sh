#!/usr/bin/env bash
# The main job: builds, then runs the library demo under Wine with a simulated phone tree whose
# modem interface is answered by the simulated modem on a real Wine COM port (scripts/with-simmodem.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export HALVANE_BUILD
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
scenario="$(realpath "${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}")"
shift || true
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HALVANE_DEMO_SCENARIO="$scenario" HALVANE_DEMO_WORK="$work"
export HALVANE_SIMMODEM_EXE="$HALVANE_BUILD/tools/simmodem.exe"
# Inside the bench: the scenario's modem port ("com = ..." lines) becomes the bench's port, and
# Wine sees the Unix root as drive Z:.
"$HALVANE_ROOT/scripts/wine-session.sh" bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_DEMO_COM -- bash -c '
  sed -E "s/^(com[[:space:]]*=[[:space:]]*).*/\1$HALVANE_DEMO_COM/" "$HALVANE_DEMO_SCENARIO" >"$HALVANE_DEMO_WORK/scenario.ini"
  scenario="$HALVANE_DEMO_WORK/scenario.ini"
  export HALVANE_DEVICE_SCENARIO="Z:${scenario//\//\\}"
  echo "simulated modem on $HALVANE_DEMO_COM"
  wine "$HALVANE_BUILD/tools/qtkdemo.exe" "$@"' qtkdemo "$@"
