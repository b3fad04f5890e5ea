#!/usr/bin/env bash
# Fails when run.sh or test.sh does not stop as a terminal tells it, or leaves anything of its run
# behind. run.sh is interrupted as a terminal's Ctrl-C does (SIGINT to its process group) while Wine
# makes a fresh prefix, while Halvane.exe starts (trayctl waits for it; once, and twice 0.15 s apart),
# while the Android phone is awaited and in its end stage after its last line (its clean-up); test.sh
# with three test programs, two of them in prefix copies with servers of their own, gets the SIGHUP of
# a closed terminal while those run. Each must end within 60 s with exit code 130 (129) and one line
# naming the stage, and leave no process of its run (Wine programs and servers, Xvfb, socat, the
# peers), no temporary folder or prefix copy, no scratch folder, COM port or setting in the prefix and
# no half-made prefix kept as made. An empty scenario must be refused at its stage with one line and
# exit code 2. Then two runs of run.sh started together must both pass, the second one saying that
# the first holds the prefix, and the interrupted test programs pass. Runs on the built main job of
# the build folder in a prefix of its own: a prefix is made and ten runs go, four of them whole (3 to
# 4 minutes on a loaded machine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
scratch="$(mktemp -d)"
prefix="$scratch/wineprefix"
# The runs' temporary folder: what they make there (their work folders, prefix copies, the Wine
# servers' sockets) must be gone when they have ended.
runs_tmp="$scratch/tmp"
mkdir "$runs_tmp"
runs=()
# A run still going (the check was interrupted, or a run would not end) is interrupted in turn, then
# what is left of it killed.
finish() {
  local pid
  set +e
  for pid in ${runs[@]+"${runs[@]}"}; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -INT -- "-$pid" 2>/dev/null
      for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  done
  kill_runs
  rm -rf "$scratch"
}
source "$HALVANE_ROOT/scripts/command.sh"
command_on_exit finish
command_layer

failed=0
fail() {
  echo "check-interrupts: $*" >&2
  failed=1
}

# start NAME COMMAND...: a command of scripts/ as a terminal starts it (a process group of its own,
# SIGINT at its default), in a clean environment with the scratch prefix; its output goes to
# $scratch/NAME.
start() {
  local name="$1"
  shift
  env -i PATH="$PATH" HOME="$HOME" TMPDIR="$runs_tmp" HALVANE_BUILD="$HALVANE_BUILD" \
    HALVANE_BUILD_JOBS="${HALVANE_BUILD_JOBS:-}" HALVANE_TEST_JOBS=3 WINEPREFIX="$prefix" \
    setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' "$@" \
    </dev/null >"$scratch/$name" 2>&1 &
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
# The processes of the runs, zombies aside, as "PID NAME": every one has the scratch folder in its
# environment (the prefix, a copy of it, or the temporary folder), and no other process has.
of_runs() {
  local file p state name
  for file in $(grep -lzF "=$scratch/" /proc/[0-9]*/environ 2>/dev/null); do
    p="${file#/proc/}"
    p="${p%/environ}"
    read -r _ _ state _ 2>/dev/null <"/proc/$p/stat" || continue
    read -r name 2>/dev/null <"/proc/$p/comm" || continue
    [ "$state" = Z ] || echo "$p $name"
  done
}
kill_runs() {
  local p _
  while read -r p _; do kill -KILL "$p" 2>/dev/null || true; done < <(of_runs)
}
# A Wine program named NAME runs in the scratch prefix.
wine_program() { grep -q " $1\$" <<<"$(of_runs)"; }
# Wine programs run in at least N copies of the prefix.
in_copies() {
  local p name
  while read -r p name; do
    [[ "$name" != *.exe ]] || tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep "^WINEPREFIX=$runs_tmp/" || true
  done < <(of_runs) | sort -u | { [ "$(grep -c .)" -ge "$1" ]; }
}

# What a run left: its processes, its temporary folders, the scratch folders, COM ports and settings
# it made in the prefix, one line each.
left_behind() {
  local p _
  while read -r p _; do
    echo "process $p: $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | cut -c1-100)"
  done < <(of_runs)
  find "$runs_tmp" -mindepth 1 -maxdepth 1 -printf 'temporary folder %p\n'
  [ -d "$prefix" ] || return 0
  find "$prefix/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/Temp/*' -printf 'scratch in the prefix: %P\n' 2>/dev/null
  # Wine's own COM ports lead to the machine's serial ports, a bench's to a pty.
  find "$prefix/dosdevices" -mindepth 1 -maxdepth 1 -iname 'com*' ! -lname '/dev/ttyS*' -printf 'COM port in the prefix: %f\n' 2>/dev/null
  find "$prefix/.halvane-com" -mindepth 1 -maxdepth 1 -printf 'COM port claim in the prefix: %f\n' 2>/dev/null
  # The main job's browser, SOAP address and .NET, the tests' keys and the simulated devices' trees.
  local setting
  for setting in 'HalvaneRunBrowser' 'EndPointURL' 'NDP\\\\v2\.0\.50727' 'HalvaneTests\\\\' 'SimDevices\\\\'; do
    grep -hsE -m 1 "$setting" "$prefix/system.reg" "$prefix/user.reg" | head -n 1 | sed 's/^/setting in the prefix: /' || true
  done
}
# judge_left NAME: fails NAME when its run left something, and takes it away for the next run.
judge_left() {
  local left
  left="$(left_behind)"
  [ -n "$left" ] || return 0
  fail "$1: its run left (it ended $took s after the interrupt):"
  sed 's/^/  /' <<<"$left" >&2
  kill_runs
  find "$runs_tmp" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
}

# wait_end NAME PID TENTHS: the run's exit code in rc, once it has ended (killed after TENTHS).
wait_end() {
  if ! until_true "$3" ended "$2"; then
    fail "$1 had not ended $(($3 / 10)) s after it was to end"
    kill_runs
  fi
  rc=0
  wait "$2" 2>/dev/null || rc=$?
}

# interrupt NAME SIGNALS STAGE MARK READY... (COMMAND in $command): starts a run, waits for its line
# MARK and then for READY, sends SIGNALS (0.15 s apart) to its process group, and judges its end: the
# exit code of the first signal, nothing after MARK but the line naming STAGE, nothing left behind.
interrupt() {
  local name="$1" signals="$2" stage="$3" mark="$4" pid after s first=1
  shift 4
  start "$name" "${command[@]}"
  pid=$started
  if ! until_before_end 6000 "$pid" said "$name" "$mark" || ! until_before_end 1200 "$pid" "$@"; then
    fail "$name: $mark and then $* did not come before the run's end or within 10 and 2 min; it said:"
    tail -n 5 "$scratch/$name" | sed 's/^/  /' >&2
    kill_runs
    wait "$pid" 2>/dev/null || true
    return
  fi
  for s in $signals; do
    [ "$first" = 1 ] || sleep 0.15
    first=0
    kill -"$s" -- "-$pid" 2>/dev/null || true
  done
  local sent=$SECONDS want=130
  wait_end "$name" "$pid" 600
  took=$((SECONDS - sent))
  [ "${signals%% *}" != HUP ] || want=129
  # What CTest says of the programs it starts is no word of the run's.
  after="$(awk -v mark="$mark" 'found && !/^ +Start +[0-9]+: |^ *[0-9]+\/[0-9]+ Test +#/ { print } index($0, mark) == 1 { found = 1 }' "$scratch/$name")"
  if [ "$rc" != "$want" ] || [ "$after" != "${command[0]##*/}: interrupted during $stage" ]; then
    fail "$name: interrupted ($signals) during $stage, it exited $rc and said after \"$mark\":"
    printf '%s\n' "$after" | tail -n 8 | sed 's/^/  /' >&2
  fi
  judge_left "$name"
}

SECONDS=0
command=("$HALVANE_ROOT/scripts/run.sh")
# Wine makes the fresh prefix (its first files are there).
interrupt prefix-stage INT prefix "run.sh: prefix:" test -e "$prefix/dosdevices"
[ ! -e "$prefix/.halvane-prefix" ] || fail "the prefix whose making was interrupted is kept as made"
# trayctl waits for Halvane.exe to come up. The prefix is made anew first.
interrupt program-stage INT program "run.sh: program:" wine_program trayctl.exe
# A second Ctrl-C comes while the first one's clean-up runs.
interrupt program-stage-twice "INT INT" program "run.sh: program:" wine_program trayctl.exe
# The script itself waits, between polls of the log: its clean-up starts at once, while the interrupt
# is still being passed on.
interrupt android-stage INT android "run.sh: android:" true
# The road has run whole and its last line is out: the clean-up of the peers, the settings, the bench
# and the session is interrupted.
interrupt end-stage INT end "screenshot of the Xvfb screen:" true
# A scenario of nothing but blanks and comments is refused at its stage, before the session starts.
printf '; no phone\r\n\r\n' >"$scratch/empty.ini"
start empty-scenario "${command[@]}" "$scratch/empty.ini"
wait_end empty-scenario "$started" 3000
after="$(sed -n '/^run.sh: scenario:/,$p' "$scratch/empty-scenario" | tail -n +2)"
if [ "$rc" != 2 ] || [ "$after" != "run.sh: the scenario $scratch/empty.ini is empty: it names no phone (format: platform/simdevice/README.md)" ]; then
  fail "empty-scenario: an empty scenario got exit code $rc and, after the scenario stage's line:"
  sed 's/^/  /' <<<"$after" >&2
fi
took=0
judge_left empty-scenario
# Two runs at once: both pass, one after the other.
start first "${command[@]}"
first=$started
start second "${command[@]}"
second=$started
for run in first second; do
  pid=$first
  [ "$run" = first ] || pid=$second
  wait_end "$run" "$pid" 9000
  [ "$rc" = 0 ] || { fail "$run of two runs at once failed (exit code $rc):"; grep "^run.sh: \|^wine-" "$scratch/$run" | tail -n 5 | sed 's/^/  /' >&2; }
done
waited="$(grep -l "^run.sh: ${prefix#"$PWD"/} is in use by another run (PID [0-9]*, run.sh); waiting$" "$scratch/first" "$scratch/second" | wc -l)"
[ "$waited" = 1 ] || fail "of two runs at once, $waited said that the other one held the prefix (one must)"
took=0
judge_left "two runs at once"

# The terminal of a test run closes while two test programs run in prefix copies of their own and one
# in the prefix; then the same run passes.
command=("$HALVANE_ROOT/scripts/test.sh" test_launcher_tray test_launcher_parts test_tray)
interrupt test-run HUP "the test run" "Test project" in_copies 2
start test-run-again "${command[@]}"
wait_end test-run-again "$started" 6000
[ "$rc" = 0 ] || { fail "the test run after the interrupted one failed (exit code $rc):"; tail -n 8 "$scratch/test-run-again" | sed 's/^/  /' >&2; }
took=0
judge_left test-run-again

[ "$failed" -eq 0 ] && echo "check-interrupts: run.sh stops when interrupted while the prefix is made, while the program starts (also twice), while the Android phone is awaited and during its end, test.sh when its terminal closes, each leaving nothing of its run; an empty scenario is refused at its stage, two runs at once both pass, and so do the interrupted test programs ($SECONDS s)"
exit "$failed"
