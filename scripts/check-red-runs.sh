#!/usr/bin/env bash
# Checks that the suite's wrappers never report a failing program as passed.
#
#   check-red-runs.sh wine program.exe --- WRAPPED COMMAND --- WRAPPED COMMAND ...
#
# (The commands are parted by "---": the wrappers' own command lines hold "--".)
# The program (tests/selfcheck) has a test that fails, one that leaves with exit code 0 before the
# run is over, and some that pass in a process that crashes at its exit (a page fault, an illegal
# instruction, a division by zero: Wine reports each in other words). Run bare, the first two
# exit 1 and 0: the second is what a lost exit code looks like. Each
# wrapped command (a test program's command line as CTest runs it) must exit non-zero for both, and
# for the reason run-test.sh gives, not because a wrapper could not set its bench up.
set -uo pipefail

bare=()
while [ $# -gt 0 ] && [ "$1" != "---" ]; do bare+=("$1"); shift; done
[ ${#bare[@]} -gt 0 ] && [ $# -gt 1 ] || { echo "usage: check-red-runs.sh program... --- command... [--- command...]" >&2; exit 2; }

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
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

shift
while [ $# -gt 0 ]; do
  command=()
  while [ $# -gt 0 ] && [ "$1" != "---" ]; do command+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for test in Fails LeavesWithZero CrashesAfterItsReport RunsAnIllegalInstructionAfterItsReport DividesByZeroAfterItsReport; do
    # A file, not a pipe: what a wrapper leaves running for a while must not hold the check up.
    "${command[@]}" "--gtest_filter=SelfCheck.$test" </dev/null >"$output" 2>&1
    rc=$?
    if [ "$rc" -eq 0 ]; then
      fail "passed a run of SelfCheck.$test: ${command[*]}"
    elif ! grep -q '^run-test: FAILED' "$output"; then
      fail "a run of SelfCheck.$test failed before run-test.sh judged it (exit code $rc): ${command[*]}"
      cat "$output" >&2
    elif [[ "$test" == *AfterItsReport ]] && ! grep -q '^run-test: FAILED: a program crashed' "$output"; then
      fail "a run of SelfCheck.$test was not failed for its crash: ${command[*]}"
      cat "$output" >&2
    fi
  done
done
[ "$failed" -eq 0 ] && echo "check-red-runs: every failing run came out red"
exit "$failed"
