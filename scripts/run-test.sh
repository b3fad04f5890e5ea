#!/usr/bin/env bash
# Runs one GoogleTest program and passes only a run that the program itself finished and reported.
#
#   run-test.sh command [args ...]        (command: wine path/to/test.exe, as CTest starts it)
#
# A Wine program whose server goes away, or that is ended from outside, can leave with exit code 0
# before its tests ran, so a bare 0 is not trusted: the program writes its XML report, and the run
# passes only when it exited 0 and the report is there, complete and without failures or errors.
# A crash can leave exit code 0 too, and one at exit comes after a green report: the run fails when
# Wine reported an unhandled exception of any kind, or a call to a function it does not implement, on
# either stream (the program's own, or of a program it ran).
# A program the test started can crash after the test's report and end: the run is judged once every
# process the test started has ended (scripts/reaper.py), and in a prefix of its own, every program of
# that prefix but Wine's own, whose streams (HALVANE_OWN_SESSION_STDERR) are judged too, as are the
# bench's modems' (HALVANE_BENCH_STREAMS, scripts/with-simmodem.sh). A process
# still running HALVANE_LEFTOVER_SECONDS (60) after the program ended fails the run, and is ended.
set -uo pipefail

[ $# -gt 0 ] || { echo "run-test: no command" >&2; exit 2; }
bound="${HALVANE_LEFTOVER_SECONDS:-60}"
[[ "$bound" =~ ^[0-9]+$ ]] || { echo "run-test: HALVANE_LEFTOVER_SECONDS is \"$bound\", not a number of seconds" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/command.sh"
work="$(mktemp -d)"
command_on_exit 'rm -rf "$work"'
command_layer
report="$work/report.xml"
output="$work/stdout.txt"
errors="$work/stderr.txt"
leftovers="$work/leftovers.txt"
streams=("$output" "$errors")
# Debian's python3 (scripts/setup.sh): one found first on the PATH may be a shim that takes seconds to
# start on a loaded machine, for each of the suite's programs.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
reaper=("$python" "$(dirname "${BASH_SOURCE[0]}")/reaper.py")
IFS=: read -r -a bench <<<"${HALVANE_BENCH_STREAMS:-}"
streams+=(${bench[@]+"${bench[@]}"})
if [ -n "${HALVANE_OWN_SESSION_STDERR:-}" ]; then
  reaper+=(--whole-prefix)
  [ ! -f "$HALVANE_OWN_SESSION_STDERR" ] || streams+=("$HALVANE_OWN_SESSION_STDERR")
fi

# Wine reaches the report through drive Z:; GoogleTest takes either separator on Windows. Both streams
# go to files, not pipes: programs the test started may hold them past the test's end.
GTEST_OUTPUT="xml:Z:$report" "${reaper[@]}" "$bound" "$leftovers" -- "$@" >"$output" 2>"$errors"
rc=$?
cat "$output"
cat "$errors" >&2

fail() {
  echo "run-test: FAILED: $*" >&2
  exit 1
}
# Wine 8 says "wine: Unhandled page fault ...", "... illegal instruction", "... division by zero",
# "... stack overflow" and so on, and "wine: Unimplemented function ..." (also as "Call from ... to
# unimplemented function").
crash_lines='wine: Unhandled |wine: Unimplemented function|to unimplemented function|Unhandled (page fault|exception)'
for stream in "${streams[@]}"; do
  crash="$(grep -a -m1 -E "$crash_lines" "$stream" || true)"
  [ -n "$crash" ] || continue
  [ "$stream" != "${HALVANE_OWN_SESSION_STDERR:-}" ] || crash+=" (a program of the session: a service, or one it started)"
  [[ ":${HALVANE_BENCH_STREAMS:-}:" != *":$stream:"* ]] || crash+=" (the bench's simulated modem)"
  fail "a program crashed: $crash"
done
if [ -s "$leftovers" ]; then
  fail "still running $bound s after the test program ended, now ended: $(paste -s -d ';' "$leftovers" | sed 's/;/; /g')"
fi
[ "$rc" -eq 0 ] || { echo "run-test: FAILED: exit code $rc" >&2; exit "$rc"; }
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
