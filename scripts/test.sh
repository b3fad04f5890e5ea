#!/usr/bin/env bash
# Runs test programs under Wine, inside one Xvfb display, through the crash-aware runner.
#   test.sh            checks the sources' format, the library's public headers, the folders' include
#                      rules, the tests' README and the scripts' answers to wrong turns, builds
#                      everything, checks that run.sh and test.sh stop when interrupted, and runs
#                      every test program
#   test.sh NAME...    builds what the named test programs need and runs only them
# (the names: tests/README.md, or ctest --test-dir build -N). HALVANE_TEST_JOBS programs run at once
# (the number of processors by default); the exit code is non-zero when any of them failed.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
where="${HALVANE_BUILD#"$PWD"/}"
listing="the names: ctest --test-dir $where -N, or tests/README.md"
for name in "$@"; do
  [[ "$name" != -* ]] || { echo "test.sh: takes test program names only, not \"$name\" ($listing)" >&2; exit 2; }
done
jobs="${HALVANE_TEST_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: HALVANE_TEST_JOBS is \"$jobs\", not a number of programs at once" >&2; exit 2; }
# One run at a time in the prefix (and its build): a second one says so and waits.
command_begin_prefix test.sh
command_stage set-up
command_step "$HALVANE_ROOT/scripts/setup.sh"
selection=()
if [ $# -eq 0 ]; then
  command_stage checks
  for check in format public-headers layers tests-readme wrong-turns; do
    command_step "$HALVANE_ROOT/scripts/check-$check.sh"
  done
  command_stage build
  command_step "$HALVANE_ROOT/scripts/build.sh"
  # On the built main job: run.sh interrupted, and two at once.
  command_stage "the interrupt checks"
  command_step "$HALVANE_ROOT/scripts/check-interrupts.sh"
else
  # The names are CTest's, known once the build folder is configured; each is also the target that
  # builds what its program needs (cmake/HalvaneTesting.cmake).
  command_stage build
  command_step "$HALVANE_ROOT/scripts/configure.sh"
  # A test added to a CMakeLists.txt since the last build is known once the build files are made anew.
  command_step cmake --build "$HALVANE_BUILD" --target cmake_check_build_system >/dev/null
  known="$(ctest --test-dir "$HALVANE_BUILD" -N | sed -n 's/^ *Test *#[0-9]*: //p')"
  unknown=()
  for name in "$@"; do
    { [ -n "$name" ] && grep -qxF -- "$name" <<<"$known"; } || unknown+=("\"$name\"")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "test.sh: no test program is named $(printf '%s\n' "${unknown[@]}" | paste -s -d ',' | sed 's/,/, /g') ($listing)" >&2
    exit 2
  fi
  pattern="^($(printf '%s\n' "$@" | sort -u | sed 's/[][\\.*^$+?(){}|]/\\&/g' | paste -s -d '|'))\$"
  selection=(-R "$pattern")
  # The session's window holder (scripts/wine-server.sh) with them.
  command_step "$HALVANE_ROOT/scripts/build.sh" "$@" desktophold
fi
command_stage prefix
command_step "$HALVANE_ROOT/scripts/prefix.sh"
command_stage "the test run"
# Wine 8.0's server aborts now and then under load (an assertion of its own), and every program it
# serves then fails or hangs: once, and only then, the programs that did not pass run again in a new
# session. A program's own failure fails both runs.
ended="$(mktemp)"
command_on_exit 'rm -f "$ended"'
run_tests() {
  : >"$ended"
  HALVANE_SERVER_ENDED_FILE="$ended" command_run "$HALVANE_ROOT/scripts/wine-session.sh" \
    ctest --test-dir "$HALVANE_BUILD" --output-on-failure -j "$jobs" --timeout 300 ${selection[@]+"${selection[@]}"} "$@"
}
rc=0
run_tests || rc=$?
if [ "$rc" -ne 0 ] && [ -s "$ended" ]; then
  echo "test.sh: the Wine server ended during the run ($(cat "$ended")); the programs that did not pass run once more in a new session" >&2
  rc=0
  run_tests --rerun-failed || rc=$?
fi
exit $rc
