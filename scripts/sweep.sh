#!/usr/bin/env bash
# Builds, then runs the device-seam fault sweeps (test_seam_sweep) with every seam call failed in
# turn (the suite samples them); long, not part of the test suite. Prints each road's calls swept.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"

if [ "${1:-}" != "--inside" ]; then
  command_begin_prefix sweep.sh
  command_stage build
  command_step "$HALVANE_ROOT/scripts/build.sh"
  command_stage prefix
  command_step "$HALVANE_ROOT/scripts/prefix.sh"
  command_stage "the sweeps"
  rc=0
  command_run "$HALVANE_ROOT/scripts/wine-session.sh" bash "$0" --inside || rc=$?
  exit "$rc"
fi
command_layer
# Through the suite's runner: a crash, also at the program's exit, fails the sweep.
HALVANE_SWEEP_STRIDE=1 bash "$HALVANE_ROOT/scripts/run-test.sh" wine "$HALVANE_BUILD/tests/test_seam_sweep/test_seam_sweep.exe" \
  --gtest_filter='SeamSweep.*' --gtest_brief=1
