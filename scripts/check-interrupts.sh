#!/usr/bin/env bash
# Fails when run.sh does not stop as a terminal's Ctrl-C tells it: interrupted while Wine makes a fresh
# prefix, while Halvane.exe starts (trayctl waits for it) and while the Android phone is awaited, each
# run must end within 60 s with exit code 130 and one line naming the stage, leave no process of its
# prefix (Wine programs, the Wine server, Xvfb, socat, the peers), no half-made prefix kept as made and
# none of its settings in the prefix; then two runs started together must both pass, the second one
# saying that the first holds the prefix. Runs on the built main job of the build folder in a prefix
# of its own: a prefix is made and five runs go, two of them whole (about 2.5 minutes on a loaded
# 8-core machine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
scratch="$(mktemp -d)"
prefix="$scratch/wineprefix"
runs=()
# A run still going (the check was interrupted, or a run would not end) is interrupted in turn, then
# what is left of its session killed.
finish() {
  local pid
  set +e
  for pid in ${runs[@]+"${runs[@]}"}; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -INT -- "-$pid" 2>/dev/null
      for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    pkill -KILL -s "$pid" 2>/dev/null
  done
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  rm -rf "$scratch"
}
trap finish EXIT
source "$HALVANE_ROOT/scripts/command.sh"
command_layer

failed=0
fail() {
  echo "check-interrupts: $*" >&2
  failed=1
}

# start NAME: run.sh as a terminal starts it (a process group of its own, SIGINT at its default), in a
# clean environment with the scratch prefix; its output goes to $scratch/NAME.
start() {
  env -i PATH="$PATH" HOME="$HOME" ${TMPDIR:+TMPDIR="$TMPDIR"} HALVANE_BUILD="$HALVANE_BUILD" \
    HALVANE_BUILD_JOBS="${HALVANE_BUILD_JOBS:-}" WINEPREFIX="$prefix" \
    setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' "$HALVANE_ROOT/scripts/run.sh" \
    </dev/null >"$scratch/$1" 2>&1 &
  runs+=($!)
  started=$!
}

# until_true TENTHS CHECK...: polls CHECK ten times a second for at most TENTHS tenths of a second.
until_true() {
  local tenths="$1"
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# until_before_end TENTHS PID CHECK...: the same, and it fails at once when PID has ended first.
until_before_end() {
  local tenths="$1" pid="$2"
  shift 2
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    ended "$pid" && { "$@"; return; }
    sleep 0.1
  done
  return 1
}
said() { grep -qF "$2" "$scratch/$1"; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# The processes with the scratch prefix in their environment (zombies aside), as "PID NAME".
of_prefix() {
  local file p state name
  for file in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
    p="${file#/proc/}"
    p="${p%/environ}"
    read -r _ _ state _ 2>/dev/null <"/proc/$p/stat" || continue
    read -r name 2>/dev/null <"/proc/$p/comm" || continue
    [ "$state" = Z ] || echo "$p $name"
  done
}
# A Wine program of the scratch prefix named NAME runs.
wine_program() { grep -q " $1\$" <<<"$(of_prefix)"; }
# What still runs with the scratch prefix, with its command line, one per line.
leftovers() {
  local p _
  while read -r p _; do
    echo "$p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | cut -c1-100)"
  done < <(of_prefix)
}

# wait_end NAME PID TENTHS: the run's exit code in rc, once it has ended (killed after TENTHS).
wait_end() {
  if ! until_true "$3" ended "$2"; then
    fail "$1 had not ended $(($3 / 10)) s after it was to end"
    pkill -KILL -s "$2" 2>/dev/null || true
  fi
  rc=0
  wait "$2" 2>/dev/null || rc=$?
}

# interrupt NAME STAGE READY...: starts a run, waits for its STAGE line and then for READY, sends the
# interrupt to its process group, and judges its end.
interrupt() {
  local name="$1" stage="$2" pid left after
  shift 2
  start "$name"
  pid=$started
  if ! until_before_end 6000 "$pid" said "$name" "run.sh: $stage:" || ! until_before_end 1200 "$pid" "$@"; then
    fail "$name: the stage $stage and then $* did not come before the run's end or within 10 and 2 min; it said:"
    tail -n 5 "$scratch/$name" | sed 's/^/  /' >&2
    pkill -KILL -s "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return
  fi
  kill -INT -- "-$pid"
  local sent=$SECONDS
  wait_end "$name" "$pid" 600
  took=$((SECONDS - sent))
  after="$(sed -n "/^run.sh: $stage:/,\$p" "$scratch/$name" | tail -n +2)"
  if [ "$rc" != 130 ] || [ "$after" != "run.sh: interrupted during $stage" ]; then
    fail "$name: interrupted during $stage, it exited $rc and said after the stage line:"
    printf '%s\n' "$after" | tail -n 8 | sed 's/^/  /' >&2
  fi
  left="$(leftovers)"
  [ -z "$left" ] || { fail "$name: still running after the interrupted run ended:"; sed 's/^/  /' <<<"$left" >&2; }
}

SECONDS=0
# Wine makes the fresh prefix (its first files are there).
interrupt prefix-stage prefix test -e "$prefix/dosdevices"
[ ! -e "$prefix/.halvane-prefix" ] || fail "the prefix whose making was interrupted is kept as made"
# settings_gone NAME: the run's clean-up took the main job's settings out of the prefix again.
settings_gone() {
  grep -qs "HalvaneRunBrowser" "$prefix/system.reg" "$prefix/user.reg" || return 0
  fail "$1: the interrupted run left its settings in the prefix (it ended $took s after the interrupt); it said:"
  tail -n 8 "$scratch/$1" | sed 's/^/  /' >&2
}
# trayctl waits for Halvane.exe to come up. The prefix is made anew first.
interrupt program-stage program wine_program trayctl.exe
settings_gone program-stage
# The script itself waits, between polls of the log: its clean-up starts at once, while the interrupt
# is still being passed on.
interrupt android-stage android true
settings_gone android-stage
# Two runs at once: both pass, one after the other.
start first
first=$started
start second
second=$started
for run in first second; do
  pid=$first
  [ "$run" = first ] || pid=$second
  wait_end "$run" "$pid" 9000
  [ "$rc" = 0 ] || { fail "$run of two runs at once failed (exit code $rc):"; grep "^run.sh: \|^wine-" "$scratch/$run" | tail -n 5 | sed 's/^/  /' >&2; }
done
waited="$(grep -l "^run.sh: ${prefix#"$PWD"/} is in use by another run (PID [0-9]*, run.sh); waiting$" "$scratch/first" "$scratch/second" | wc -l)"
[ "$waited" = 1 ] || fail "of two runs at once, $waited said that the other one held the prefix (one must)"
left="$(leftovers)"
[ -z "$left" ] || { fail "still running after both runs ended:"; sed 's/^/  /' <<<"$left" >&2; }

[ "$failed" -eq 0 ] && echo "check-interrupts: run.sh stops when interrupted while the prefix is made, while the program starts and while the Android phone is awaited, and two runs at once both pass ($SECONDS s)"
exit "$failed"
