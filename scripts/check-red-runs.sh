#!/usr/bin/env bash
# Checks that the suite's wrappers never report a failing program as passed, nor a passing one as failed.
#
#   check-red-runs.sh wine program.exe --- WRAPPED COMMAND --- WRAPPED COMMAND ...
#
# (The commands are parted by "---": the wrappers' own command lines hold "--".)
# The program (tests/selfcheck) has a test that fails, one that leaves with exit code 0 before the
# run is over, some that pass in a process that crashes at its exit (a page fault, an illegal
# instruction, a division by zero: Wine reports each in other words), and some that pass and leave a
# peer that acts once the program has ended: it crashes, stays, or ends cleanly, the one run that must
# pass; in a prefix of its own also a service that crashes or stays. Run bare, the first two exit 1
# and 0: the second is what a lost exit code looks like. Each wrapped command (a test program's
# command line as CTest runs it) must fail every other case, and for the reason run-test.sh gives,
# not because a wrapper could not set its bench up.
set -uo pipefail

# A case: the test, what its run must come to (red: failed by run-test.sh; crash: failed for a crash;
# left: failed for a process still running; green: passed), and "own" where only a prefix of the
# run's own may hold it (it installs a service).
cases=(
  "Fails red" "LeavesWithZero red"
  "CrashesAfterItsReport crash" "RunsAnIllegalInstructionAfterItsReport crash" "DividesByZeroAfterItsReport crash"
  "LeavesAPeerThatEndsLater green" "LeavesAPeerThatCrashesLater crash" "LeavesAPeerThatStays left"
  "LeavesAServiceThatCrashesLater crash own" "LeavesAServiceThatStays left own"
)
bare=()
while [ $# -gt 0 ] && [ "$1" != "---" ]; do bare+=("$1"); shift; done
[ ${#bare[@]} -gt 0 ] && [ $# -gt 1 ] || { echo "usage: check-red-runs.sh program... --- command... [--- command...]" >&2; exit 2; }

source "$(dirname "${BASH_SOURCE[0]}")/command.sh"
work="$(mktemp -d)"
command_on_exit 'rm -rf "$work"'
command_layer
failed=0
fail() {
  echo "check-red-runs: $*" >&2
  failed=1
}
run() {
  "$@" </dev/null >/dev/null 2>&1
}

run "${bare[@]}" --gtest_filter=SelfCheck.Fails
rc=$?
[ "$rc" -ne 0 ] || fail "the failing test exits 0 when run bare"
run "${bare[@]}" --gtest_filter=SelfCheck.LeavesWithZero
rc=$?
[ "$rc" -eq 0 ] || fail "the early exit is not the exit code 0 it stands for (got $rc)"

# judge TEST OUTCOME RC OUTPUT COMMAND...: says on stderr what is wrong with the run.
judge() {
  local test=$1 outcome=$2 rc=$3 output=$4
  shift 4
  local reason=""
  case "$outcome" in
    crash) reason="a program crashed" ;;
    left) reason="still running" ;;
  esac
  if [ "$outcome" = green ]; then
    [ "$rc" -eq 0 ] && return
    echo "check-red-runs: failed a run of SelfCheck.$test, which must pass (exit code $rc): $*"
  elif [ "$rc" -eq 0 ]; then
    echo "check-red-runs: passed a run of SelfCheck.$test: $*"
    return
  elif ! grep -q '^run-test: FAILED' "$output"; then
    echo "check-red-runs: a run of SelfCheck.$test failed before run-test.sh judged it (exit code $rc): $*"
  elif [ -n "$reason" ] && ! grep -q "^run-test: FAILED: $reason" "$output"; then
    echo "check-red-runs: a run of SelfCheck.$test was not failed for \"$reason\": $*"
  else
    return
  fi
  cat "$output"
}

# run_cases N COMMAND...: every case one wrapped command may run, one after another; what is wrong
# goes to $work/N.wrong.
run_cases() {
  local n=$1
  shift
  local own=0 entry test outcome where
  [[ " $* " != *"/own-prefix.sh "* ]] || own=1
  for entry in "${cases[@]}"; do
    read -r test outcome where <<<"$entry"
    [ "${where:-}" != own ] || [ "$own" = 1 ] || continue
    # A file, not a pipe: what a wrapper leaves running for a while must not hold the check up.
    "$@" "--gtest_filter=SelfCheck.$test" </dev/null >"$work/$n.out" 2>&1
    judge "$test" "$outcome" $? "$work/$n.out" "$@" >>"$work/$n.wrong"
  done
}

# The wrapped commands run side by side (each one's bench and prefix are its own): the check takes
# about as long as its slowest wrapper.
shift
n=0
while [ $# -gt 0 ]; do
  command=()
  while [ $# -gt 0 ] && [ "$1" != "---" ]; do command+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  n=$((n + 1))
  : >"$work/$n.wrong"
  run_cases "$n" "${command[@]}" &
done
wait
for wrong in "$work"/*.wrong; do
  [ ! -s "$wrong" ] || { cat "$wrong" >&2; failed=1; }
done
[ "$failed" -eq 0 ] && echo "check-red-runs: every failing run came out red, and the passing one passed"
exit "$failed"
