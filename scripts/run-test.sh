#!/usr/bin/env bash
# Runs one GoogleTest program and passes only a run that the program itself finished and reported.
#
#   run-test.sh command [args ...]        (command: wine path/to/test.exe, as CTest starts it)
#
# A Wine program whose server goes away, or that is ended from outside, can leave with exit code 0
# before its tests ran, so a bare 0 is not trusted: the program writes its XML report, and the run
# passes only when it exited 0 and the report is there, complete and without failures or errors.
# A crash can leave exit code 0 too, and one at exit comes after a green report: the run fails when
# Wine reported an unhandled exception on the program's error output (its own, or of a program it ran).
set -uo pipefail

[ $# -gt 0 ] || { echo "run-test: no command" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$work/report.xml"
errors="$work/stderr.txt"

# Wine reaches the report through drive Z:; GoogleTest takes either separator on Windows. The error
# output goes to a file, not a pipe: programs the test started may hold it past the test's end.
GTEST_OUTPUT="xml:Z:$report" "$@" 2>"$errors"
rc=$?
cat "$errors" >&2

fail() {
  echo "run-test: FAILED: $*" >&2
  exit 1
}
[ "$rc" -eq 0 ] || { echo "run-test: FAILED: exit code $rc" >&2; exit "$rc"; }
crash="$(grep -a -m1 -E 'Unhandled (page fault|exception)' "$errors" || true)"
[ -z "$crash" ] || fail "a program crashed: $crash"
[ -s "$report" ] || fail "exit code 0 but no test report: the program ended before its tests finished"
# The root element carries the totals of the whole run.
root="$(grep -m1 -o '<testsuites [^>]*>' "$report" || true)"
[ -n "$root" ] || fail "the test report is incomplete"
grep -q '</testsuites>' "$report" || fail "the test report is incomplete"
count() { sed -n "s/.* $1=\"\\([0-9]*\\)\".*/\\1/p" <<<"$root"; }
failures="$(count failures)"
errored="$(count errors)"
[ -n "$failures" ] && [ -n "$errored" ] || fail "the test report has no totals"
[ "$failures" -eq 0 ] && [ "$errored" -eq 0 ] || fail "exit code 0 but the report counts $failures failures, $errored errors"
exit 0
