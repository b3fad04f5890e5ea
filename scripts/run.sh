#!/usr/bin/env bash
# The main job: builds, then runs the library demo under Wine with a simulated phone tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
scenario="$(realpath "${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}")"
# Wine sees the Unix root as drive Z:.
export HALVANE_DEVICE_SCENARIO="Z:${scenario//\//\\}"
exec "$HALVANE_ROOT/scripts/wine-session.sh" wine "$HALVANE_BUILD/tools/qtkdemo.exe"
