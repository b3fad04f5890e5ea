#!/usr/bin/env bash
# Builds, then runs the benchmarks under Wine and prints their lines (each ends with a ratio).
# Not part of the test suite: timings say how the system does, they decide nothing.
#
#   bench.sh [section ...]      runs the named sections, or every section
#
# Each section is a function bench_<name> below that prints its lines; add a section by adding a
# function and its name to SECTIONS.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
export HALVANE_ROOT HALVANE_BUILD

SECTIONS=(blan detect landing)

# Network (BLAN) phones: the arrival time against the simulated adapter's own delays.
bench_blan() {
  wine "$HALVANE_BUILD/tools/blanbench.exe"
}

# Detection: plug-to-arrival times of 1 to 64 phones against the simulated plug's own cost
# (HALVANE_DETECTBENCH_ARGS, e.g. "--runs 1 --idle-seconds 5", for a shorter run), then the vendor
# check against its floor.
bench_detect() {
  # The machine is shared: its load says how far the times can be trusted.
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  # shellcheck disable=SC2086
  wine "$HALVANE_BUILD/tools/detectbench.exe" ${HALVANE_DETECTBENCH_ARGS:-}
  wine "$HALVANE_BUILD/tests/bench_detect/bench_detect.exe" --gtest_brief=1 | grep -v '^\['
}

# The main road: Halvane.exe with the main job's set-up (scripts/main-job.sh), a phone plugged
# HALVANE_LANDINGBENCH_RUNS times (3 by default) and then two phones at once, each modem answering
# every command after HALVANE_LANDINGBENCH_PHONE_MS (20 by default): plug to the browser receiving the
# landing address against the phone's own time and the waits the road imposes; the start-up to the
# first tray icon.
bench_landing() {
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  local phone_ms="${HALVANE_LANDINGBENCH_PHONE_MS:-20}"
  HALVANE_SIMMODEM_EXE="$HALVANE_BUILD/tools/simmodem.exe" HALVANE_LANDINGBENCH_PHONE_MS="$phone_ms" \
    bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_BENCH_COM1 "delay=$phone_ms" -- \
    bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_BENCH_COM2 "delay=$phone_ms" -- bash -c '
      set -euo pipefail
      source "$HALVANE_ROOT/scripts/command.sh"
      command_layer
      source "$HALVANE_ROOT/scripts/main-job.sh"
      # In the temporary folder of the run: its supervisor removes it once landingbench and its programs have ended.
      work="$(mktemp -d)"
      command_on_exit main_job_stop
      main_job_start "$work"
      wine "$HALVANE_BUILD/tools/landingbench.exe" --folder "Z:$MAIN_JOB_PROGRAM" --com "$HALVANE_BENCH_COM1" \
        --com2 "$HALVANE_BENCH_COM2" --runs "${HALVANE_LANDINGBENCH_RUNS:-3}" --phone-ms "$HALVANE_LANDINGBENCH_PHONE_MS"'
}

if [ "${1:-}" != "--inside" ]; then
  # A section that is not there is said before anything is built or started.
  for section in "$@"; do
    declare -F "bench_$section" >/dev/null ||
      { echo "bench.sh: no section \"$section\" (sections: ${SECTIONS[*]})" >&2; exit 2; }
  done
  command_begin_prefix bench.sh
  command_stage build
  command_step "$HALVANE_ROOT/scripts/build.sh"
  command_stage prefix
  command_step "$HALVANE_ROOT/scripts/prefix.sh"
  command_stage "the benchmarks"
  rc=0
  command_run "$HALVANE_ROOT/scripts/wine-session.sh" bash "$0" --inside "$@" || rc=$?
  exit "$rc"
fi
shift
command_layer
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${SECTIONS[@]}")
rc=0
for section in "${chosen[@]}"; do
  echo "== $section"
  "bench_$section" || rc=1
done
exit $rc
