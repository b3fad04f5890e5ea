#!/usr/bin/env bash
# Fails when run.sh, service.sh, bench.sh or with-simmodem.sh answers a wrong turn that needs no build
# and no session with anything but one line of its own and the exit code given, or when a shell error
# of its own shows, and when a command a user runs, started with sh, does not say in one line that it
# is for bash. Runs against an empty build folder of its own, so nothing is built, started or touched;
# a few seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/command.sh"
scratch="$(mktemp -d)"
command_on_exit 'rm -rf "$scratch"'
command_layer
export HALVANE_BUILD="$scratch/build"
unset WINEPREFIX
mkdir -p "$HALVANE_BUILD" "$scratch/no-ini" "$scratch/update"
touch "$scratch/file" "$scratch/update/HlvnInstall.ini"

failed=0
# turn CODE SCRIPT ARGS...: the script must exit with CODE and say exactly one line (and SHELL_LINE
# in it when set); $shell runs it when set.
shell=() shell_line=""
turn() {
  local code="$1" out rc=0
  shift
  out="$(${shell[@]+"${shell[@]}"} "$root/scripts/$@" </dev/null 2>&1)" || rc=$?
  local lines
  lines="$(printf '%s\n' "$out" | grep -c .)" || true
  if [ "$rc" != "$code" ] || [ "$lines" != 1 ] ||
     printf '%s\n' "$out" | grep -qE "line [0-9]+: |unbound variable|can't read|No such file|command not found" ||
     ! grep -qF -- "$shell_line" <<<"$out"; then
    echo "check-wrong-turns: $* answered (exit code $rc, want $code):" >&2
    printf '%s\n' "$out" | sed 's/^/  /' >&2
    failed=1
  fi
}

turn 2 run.sh "$scratch/missing.ini"
turn 2 run.sh "$scratch"
turn 2 run.sh "$scratch/file" "$scratch/file"
turn 2 service.sh
turn 2 service.sh foo
turn 2 service.sh install extra
turn 2 service.sh status extra
turn 2 service.sh update
turn 2 service.sh update "$scratch/update" extra
turn 2 service.sh update "$scratch/missing"
turn 2 service.sh update "$scratch/file"
turn 2 service.sh update "$scratch/no-ini"
turn 1 service.sh update "$scratch/update"
turn 1 service.sh stop
turn 1 service.sh start
turn 1 service.sh remove
turn 0 service.sh status
turn 0 service.sh end
turn 2 bench.sh nonsense
turn 2 bench.sh blan ""
turn 2 with-simmodem.sh
turn 2 with-simmodem.sh PORT
turn 2 with-simmodem.sh PORT --
turn 2 with-simmodem.sh PORT -- true
# Started with sh (Debian's is dash), each command a user runs names bash.
shell=(dash)
for script in run.sh test.sh bench.sh prefix.sh service.sh build.sh sweep.sh setup.sh; do
  shell_line="$script: a bash script, not one for sh: run it as ./scripts/$script or bash scripts/$script"
  turn 2 "$script"
done
shell=() shell_line=""

[ "$failed" -eq 0 ] && echo "check-wrong-turns: every wrong turn gets one line"
exit "$failed"
