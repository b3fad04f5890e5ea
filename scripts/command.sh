# What the commands of scripts/ share: the supervisor that owns a run, the lock a run holds on what it
# uses, the stage it is at, and how its scripts end on an interrupt. Sourced, not run.
#
#   command_begin NAME LOCK WHAT
#       A command started from outside a run starts itself again under scripts/supervise.py, the one
#       owner of all the run starts: it answers SIGINT, SIGTERM and SIGHUP (passed on once, as a
#       terminal's Ctrl-C, to the command's process group; later ones only noted), ends what the run
#       left running, puts back the prefixes it noted, removes its temporary folder, and exits 130
#       (143, 129) with one line, "NAME: interrupted during STAGE". The lock file LOCK is open on
#       descriptor 9 as long as the supervisor lives. The run holds the lock (WHAT names what it
#       guards): a lock held by another run is said in one line, then waited for (an hour at most);
#       one held by the run this script runs inside is its own. A command run inside another one's
#       run is a layer of that run.
#   command_begin_prefix NAME
#       command_begin for the prefix $WINEPREFIX, its lock beside it.
#   command_layer
#       A script of a run: the interrupt ends it without a word, through its EXIT trap, once its
#       foreground command, or the one command_run waits for, has ended (what runs inside it cleans up
#       first).
#   command_on_exit COMMANDS
#       The script's EXIT trap, run whole: an interrupt that comes while it runs is not obeyed. The
#       script's exit status is in COMMAND_EXIT_STATUS there.
#   command_stage STAGE
#       The stage the run is at now, as its interrupt line names it (also from inside the session).
#   command_run COMMAND...
#       Runs COMMAND in the background and waits for it, so that an interrupt is answered at once (bash
#       runs a trap only once its foreground command has returned), with SIGINT at its default as a
#       foreground command has it, and without the lock's descriptor 9: nothing left behind holds the
#       lock.
#   command_step [--quiet] COMMAND...
#       command_run (--quiet: COMMAND's output goes nowhere); when COMMAND fails, the script ends: with
#       its exit code in a layer, and in the outermost command with one line naming it and exit code 1
#       (2 stays the answer to a wrong command line).
#   command_apart COMMAND...
#       Runs COMMAND in place of the shell, in a process group of its own that the interrupt does not
#       reach: what the programs of a run need until their clean-up is over (the Wine server, Xvfb),
#       which the script that started it ends after them.
#   command_note_prefix
#       The prefix $WINEPREFIX gets its settings and scratch folders back as they are now at the run's
#       end, however it ends (the supervisor's note).
#   command_keep_prefix / command_unkeep_prefix
#       The Wine session of $WINEPREFIX outlives the run (scripts/service.sh), or no longer does.
#   trap 'command_stopped $? "${BASH_SOURCE[0]}" "$LINENO"' ERR
#       (with set -E) a step that fails where no check of its own speaks is still named, in one line:
#       the stage, file and line (by the script itself, not by a command substitution whose failure its
#       caller judges).

COMMAND_NAME="$(basename "$0")"
COMMAND_SPEAKS=0
COMMAND_NESTED=0
COMMAND_STAGE="the start"
COMMAND_CHILD=""
# What an interrupt ends first, before it waits for anything to end (a script sets it where a wait
# would be long).
COMMAND_FIRST=""
# Debian's python3 (scripts/setup.sh): one found first on the PATH may be a shim that takes seconds to
# start on a loaded machine.
COMMAND_PYTHON=/usr/bin/python3
# The arguments the script was started with: a command started from outside a run starts again with
# them under its supervisor.
COMMAND_ARGS=("$@")
# The supervisor's own command: its descendants are layers of its run.
COMMAND_OUTERMOST=0
if [ "${HALVANE_SUPERVISED:-}" = 1 ] && [ "$PPID" = "${HALVANE_SUPERVISOR:-}" ]; then COMMAND_OUTERMOST=1; fi
unset HALVANE_SUPERVISED

command_parent() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  # The command name in stat may hold blanks and parentheses.
  read -r -a fields <<<"${line##*) }"
  echo "${fields[1]}"
}

# Whether PID is this process or one it runs inside.
command_ancestor() {
  local p="$BASHPID"
  while [ -n "$p" ] && [ "$p" -gt 1 ]; do
    [ "$p" = "$1" ] && return 0
    p="$(command_parent "$p")" || return 1
  done
  return 1
}

# A command run inside another one's run keeps its stages to itself: the outer one's name where it is.
command_stage() {
  COMMAND_STAGE="$1"
  [ "$COMMAND_NESTED" = 0 ] && [ -n "${HALVANE_STAGE_FILE:-}" ] || return 0
  printf '%s\n' "$1" 2>/dev/null >"$HALVANE_STAGE_FILE" || true
}

command_layer() {
  trap 'command_leave 130' INT
  trap 'command_leave 143' TERM
  trap 'command_leave 129' HUP
}

command_on_exit() {
  # shellcheck disable=SC2064
  trap "COMMAND_EXIT_STATUS=\$?; trap '' INT TERM HUP; $1" EXIT
}

# The command command_run waits for ends first (it was signalled too, or is now), then the script
# through its EXIT trap.
command_leave() {
  trap '' INT TERM HUP
  trap - ERR
  [ -z "$COMMAND_FIRST" ] || eval "$COMMAND_FIRST" || true
  if [ -n "$COMMAND_CHILD" ]; then
    kill -TERM "$COMMAND_CHILD" 2>/dev/null || true
    for _ in $(seq 200); do
      kill -0 "$COMMAND_CHILD" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$COMMAND_CHILD" 2>/dev/null || true
    # Collected here, or bash reports it killed on its way out.
    wait "$COMMAND_CHILD" 2>/dev/null || true
  fi
  exit "$1"
}

# COMMAND in place of the shell, with SIGINT at its default (a background command ignores it).
command_interruptible() {
  exec perl -e '$SIG{INT} = "DEFAULT"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

command_run() {
  command_interruptible "$@" 9>&- &
  COMMAND_CHILD=$!
  local rc
  while :; do
    rc=0
    wait "$COMMAND_CHILD" || rc=$?
    # A trap that did not end the script interrupted the wait only.
    [ "$rc" -gt 128 ] && kill -0 "$COMMAND_CHILD" 2>/dev/null || break
  done
  COMMAND_CHILD=""
  return "$rc"
}

command_step() {
  local rc=0 quiet=0
  [ "$1" != --quiet ] || { quiet=1; shift; }
  if [ "$quiet" = 1 ]; then
    command_run "$@" >/dev/null 2>&1 || rc=$?
  else
    command_run "$@" || rc=$?
  fi
  [ "$rc" = 0 ] && return 0
  [ "$COMMAND_SPEAKS" = 1 ] || exit "$rc"
  echo "$COMMAND_NAME: stopped: ${*#"$HALVANE_ROOT/"} failed (exit code $rc)" >&2
  exit 1
}

command_apart() {
  exec perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

command_stopped() {
  [ "$BASHPID" = "$$" ] || return 0
  echo "$COMMAND_NAME: stopped during $COMMAND_STAGE: line $3 of ${2#"$HALVANE_ROOT/"} failed (exit code $1)" >&2
}

# When PID started (clock ticks since boot, in COMMAND_STARTED): what tells a process from a later one
# the system gives its number. Fails for one that has ended.
command_started() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  read -r -a fields <<<"${line##*) }"
  [ "${fields[0]}" != Z ] || return 1
  COMMAND_STARTED="${fields[19]}"
}

command_note_prefix() {
  [ -z "${HALVANE_RUN_DIR:-}" ] || "$COMMAND_PYTHON" "$HALVANE_ROOT/scripts/supervise.py" --note-prefix
}

command_keep_prefix() {
  [ -z "${HALVANE_RUN_DIR:-}" ] || printf '%s\n' "$WINEPREFIX" 2>/dev/null >"$HALVANE_RUN_DIR/keep" || true
}

command_unkeep_prefix() {
  [ -z "${HALVANE_RUN_DIR:-}" ] || rm -f "$HALVANE_RUN_DIR/keep"
}

# A folder that cannot take the lock or its record (not there, not ours, full) is named in one line.
command_unwritable() {
  local folder="$1"
  [ "$folder" != "${HALVANE_BUILD%/}" ] || folder="the build folder $folder"
  echo "$COMMAND_NAME: ${folder#"$PWD"/} cannot be written (${2##*: })" >&2
  exit 1
}

# The lock's record: the holder's pid and command, written once it holds the lock.
command_holder() {
  local record=""
  for _ in $(seq 20); do
    read -r record 2>/dev/null <"$1" || true
    [ -z "$record" ] || break
    sleep 0.05
  done
  echo "${record/ /, }"
}

command_begin_prefix() {
  command_begin "$1" "${WINEPREFIX%/}.lock" "${WINEPREFIX#"$PWD"/}"
}

command_begin() {
  local lock="$2" what="$3" holder folder why rc=0 pid=$$
  COMMAND_NAME="$1"
  folder="${lock%/*}"
  why="$({ mkdir -p "$folder" && : >>"$lock"; } 2>&1)" || command_unwritable "$folder" "$why"
  if [ "$COMMAND_OUTERMOST" = 1 ]; then
    COMMAND_SPEAKS=1
    pid="$HALVANE_SUPERVISOR"
  elif [ -n "${HALVANE_SUPERVISOR:-}" ] && command_ancestor "$HALVANE_SUPERVISOR"; then
    COMMAND_NESTED=1
    exec 9>>"$lock"
  else
    # Python comes with the set-up, which a fresh machine runs first. A user who is not root runs it
    # here, on the terminal: inside the run, which has no terminal, sudo could not ask for a password.
    if [ ! -x "$COMMAND_PYTHON" ] || [ "$(id -u)" -ne 0 ]; then
      local signal="" code
      # sudo answers a Ctrl-C at its prompt as a refused password: the interrupt is noted here.
      trap 'signal=INT' INT
      trap 'signal=TERM' TERM
      trap 'signal=HUP' HUP
      "$HALVANE_ROOT/scripts/setup.sh" || rc=$?
      trap - INT TERM HUP
      if [ -n "$signal" ]; then
        code=$((128 + $(kill -l "$signal")))
        echo "$COMMAND_NAME: interrupted during set-up" >&2 2>/dev/null || true
        exit "$code"
      fi
      if [ "$rc" != 0 ]; then
        echo "$COMMAND_NAME: stopped: the set-up failed (scripts/setup.sh: install its packages as root)" >&2
        exit 1
      fi
    fi
    exec 9>>"$lock"
    exec "$COMMAND_PYTHON" "$HALVANE_ROOT/scripts/supervise.py" "$COMMAND_NAME" -- bash "$0" ${COMMAND_ARGS[@]+"${COMMAND_ARGS[@]}"}
  fi
  command_layer
  if ! flock -n 9; then
    holder="$(command_holder "$lock")"
    if [ -n "$holder" ] && command_ancestor "${holder%%,*}"; then
      exec 9>&-
      return 0
    fi
    echo "$COMMAND_NAME: $what is in use by another run (PID $holder); waiting" >&2
    command_stage "the wait for $what"
    command_interruptible flock -w 3600 9 &
    COMMAND_CHILD=$!
    wait "$COMMAND_CHILD" || rc=$?
    COMMAND_CHILD=""
    if [ "$rc" != 0 ]; then
      echo "$COMMAND_NAME: $what is still in use by another run (PID $(command_holder "$lock")) after an hour; stopped" >&2
      exit 1
    fi
  fi
  why="$({ printf '%s %s\n' "$pid" "$COMMAND_NAME" >"$lock"; } 2>&1)" || command_unwritable "$folder" "$why"
  command_stage "the start"
}
