#!/usr/bin/env bash
# Runs one GoogleTest program and passes only a run that the program itself finished and reported.
#
#   run-test.sh command [args ...]        (command: wine path/to/test.exe, as CTest starts it)
#
# A Wine program whose server goes away, or that is ended from outside, can leave with exit code 0
# before its tests ran, so a bare 0 is not trusted: the program writes its XML report, and the run
# passes only when it exited 0 and the report is there, complete and without failures or errors.
set -uo pipefail

[ $# -gt 0 ] || { echo "run-test: no command" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$work/report.xml"

# Wine reaches the report through drive Z:; GoogleTest takes either separator on Windows.
GTEST_OUTPUT="xml:Z:$report" "$@"
rc=$?

fail() {
  echo "run-test: FAILED: $*" >&2
  exit 1
}
[ "$rc" -eq 0 ] || { echo "run-test: FAILED: exit code $rc" >&2; exit "$rc"; }
[ -s "$report" ] || fail "exit code 0 but no test report: the program ended before its tests finished"
# The root element carries the totals of the whole run.
root="$(grep -m1 -o '<testsuites [^>]*>' "$report" || true)"
[ -n "$root" ] || fail "the test report is incomplete"
grep -q '</testsuites>' "$report" || fail "the test report is incomplete"
count() { sed -n "s/.* $1=\"\\([0-9]*\\)\".*/\\1/p" <<<"$root"; }
failures="$(count failures)"
errors="$(count errors)"
[ -n "$failures" ] && [ -n "$errors" ] || fail "the test report has no totals"
[ "$failures" -eq 0 ] && [ "$errors" -eq 0 ] || fail "exit code 0 but the report counts $failures failures, $errors errors"
exit 0
