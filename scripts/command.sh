# What the commands of scripts/ share: the lock a run holds on what it uses, the stage it is at, and
# how an interrupt ends it. Sourced, not run.
#
#   command_begin NAME LOCK WHAT [PREFIX]
#       The run holds the lock file LOCK (WHAT names what it guards) for the script's life. A lock held
#       by another run is said in one line, then waited for (an hour at most); one held by a script this
#       one runs inside is that run's own. The outermost command of a run answers SIGINT, SIGTERM and
#       SIGHUP alike: it passes SIGINT on to every process of its own that a terminal's Ctrl-C reaches,
#       so that each script inside cleans up after what it started (the Wine programs, the peers, the
#       display), kills what is left of them after 20 s, ends the Wine server of PREFIX, and exits 130
#       (143, 129) with one line, "NAME: interrupted during STAGE". A command run inside another one's
#       run is a layer of that run.
#   command_begin_prefix NAME
#       command_begin for the prefix $WINEPREFIX: its lock beside it, its server ended on an interrupt.
#   command_layer
#       A script inside a run: an interrupt ends it without a word, through its EXIT trap, once its
#       foreground command, or the one command_run waits for, has ended (what runs inside it cleans
#       up first), and once the outermost command has passed the interrupt on (a clean-up program
#       started before that would be interrupted with the rest).
#   command_stage STAGE
#       The stage the run is at now, as its interrupt line names it (also from inside the session).
#   command_run COMMAND...
#       Runs COMMAND in the background and waits for it, so that an interrupt is answered at once (bash
#       runs a trap only once its foreground command has returned), with SIGINT at its default as a
#       foreground command has it, and without the lock's descriptor (9, and 8, the command's stderr
#       kept for its interrupt's line): nothing left behind holds the lock.
#   command_step [--quiet] COMMAND...
#       command_run (--quiet: COMMAND's output goes nowhere); when COMMAND fails, the script ends with
#       its exit code and, in the outermost command, one line naming it.
#   command_apart COMMAND...
#       Runs COMMAND in place of the shell, in a process group of its own that neither a terminal's
#       Ctrl-C nor an interrupt reaches: what the programs of a run need until their clean-up is over
#       (the Wine server, Xvfb), which the script that started it ends after them.
#   trap 'command_stopped $? "${BASH_SOURCE[0]}" "$LINENO"' ERR
#       (with set -E) a step that fails where no check of its own speaks is still named, in one line:
#       the stage, file and line (by the script itself, not by a command substitution whose failure its
#       caller judges).

COMMAND_NAME="$(basename "$0")"
COMMAND_SPEAKS=0
COMMAND_NESTED=0
COMMAND_PREFIX=""
COMMAND_STAGE="the start"
COMMAND_CHILD=""
# What an interrupt ends first, before it waits for anything to end (a script sets it where a wait
# would be long).
COMMAND_FIRST=""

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

# The command command_run waits for ends first (it was signalled too, or is now), then the script
# through its EXIT trap, which a second signal cannot cut short.
command_leave() {
  trap : INT TERM HUP
  trap - ERR
  [ -z "$COMMAND_FIRST" ] || eval "$COMMAND_FIRST" || true
  if [ -n "$COMMAND_CHILD" ]; then
    kill -TERM "$COMMAND_CHILD" 2>/dev/null || true
    for _ in $(seq 200); do
      kill -0 "$COMMAND_CHILD" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$COMMAND_CHILD" 2>/dev/null || true
  fi
  if [ -n "${HALVANE_INTERRUPT_PASSED:-}" ]; then
    for _ in $(seq 50); do
      [ ! -e "$HALVANE_INTERRUPT_PASSED" ] || break
      sleep 0.1
    done
  fi
  exit "$1"
}

# COMMAND in place of the shell, with SIGINT at its default (a background command ignores it).
command_interruptible() {
  exec perl -e '$SIG{INT} = "DEFAULT"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

command_run() {
  command_interruptible "$@" 8>&- 9>&- &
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
  [ "$COMMAND_SPEAKS" = 0 ] || echo "$COMMAND_NAME: stopped: ${*#"$HALVANE_ROOT/"} failed (exit code $rc)" >&2
  exit "$rc"
}

command_apart() {
  exec perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

command_stopped() {
  [ "$BASHPID" = "$$" ] || return 0
  echo "$COMMAND_NAME: stopped during $COMMAND_STAGE: line $3 of ${2#"$HALVANE_ROOT/"} failed (exit code $1)" >&2
}

# "PID PGID" of every process below this one in its session, as the system lists them now.
command_tree() {
  ps -e -o pid= -o ppid= -o pgid= -o sid= | awk -v root="$$" '
    { kids[$2] = kids[$2] " " $1; group[$1] = $3; session[$1] = $4 }
    END {
      n = split(kids[root], queue, " ")
      for (i = 1; i <= n; i++) {
        m = split(kids[queue[i]], more, " ")
        for (j = 1; j <= m; j++) queue[++n] = more[j]
        if (session[queue[i]] == session[root]) print queue[i], group[queue[i]]
      }
    }'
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

# Every process this command started ends: SIGINT to those of its process group that ran when the
# interrupt came (at clock tick $1), as a terminal's Ctrl-C (background commands ignore it), so that
# each script inside cleans up after what it started, the display and the Wine server last; what the
# scripts start for their clean-up is not interrupted. What of them runs after 20 s is killed.
command_end_tree() {
  local group pid pgid tree alive interrupt=()
  declare -A seen=()
  read -r group < <(ps -o pgid= -p $$)
  # The list is read whole first: the processes that make it are below this one too.
  tree="$(command_tree)"
  while read -r pid pgid; do
    command_started "$pid" || continue
    seen[$pid]="$COMMAND_STARTED"
    [ "$pgid" != "$group" ] || [ "$COMMAND_STARTED" -gt "$1" ] || interrupt+=("$pid")
  done <<<"$tree"
  [ ${#interrupt[@]} -eq 0 ] || kill -INT "${interrupt[@]}" 2>/dev/null || true
  [ -z "${HALVANE_INTERRUPT_PASSED:-}" ] || : 2>/dev/null >"$HALVANE_INTERRUPT_PASSED" || true
  local deadline=$((SECONDS + 20))
  while :; do
    # What the scripts start on their way out, and what is handed to a new parent, is followed too.
    tree="$(command_tree)"
    while read -r pid pgid; do
      [ -z "${seen[$pid]:-}" ] && command_started "$pid" && seen[$pid]="$COMMAND_STARTED"
    done <<<"$tree"
    alive=()
    for pid in "${!seen[@]}"; do
      command_started "$pid" && [ "$COMMAND_STARTED" = "${seen[$pid]}" ] && alive+=("$pid")
    done
    [ ${#alive[@]} -gt 0 ] && [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  [ ${#alive[@]} -eq 0 ] || kill -KILL "${alive[@]}" 2>/dev/null || true
}

command_interrupted() {
  # When the interrupt came, in clock ticks since boot as process start times count them.
  local up hz
  read -r up _ </proc/uptime
  hz="$(getconf CLK_TCK)"
  local at=$((${up%.*} * hz + 10#${up#*.} * hz / 100))
  trap : INT TERM HUP
  trap - ERR
  [ -z "$COMMAND_FIRST" ] || eval "$COMMAND_FIRST" || true
  command_end_tree "$at"
  [ -z "$COMMAND_PREFIX" ] || WINEPREFIX="$COMMAND_PREFIX" wineserver -k >/dev/null 2>&1 || true
  [ -z "${HALVANE_STAGE_FILE:-}" ] || read -r COMMAND_STAGE 2>/dev/null <"$HALVANE_STAGE_FILE" || true
  echo "$COMMAND_NAME: interrupted during $COMMAND_STAGE" >&8
  exit "$1"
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
  command_begin "$1" "${WINEPREFIX%/}.lock" "${WINEPREFIX#"$PWD"/}" "$WINEPREFIX"
}

command_begin() {
  local lock="$2" what="$3" holder folder why rc=0
  COMMAND_NAME="$1"
  COMMAND_PREFIX="${4:-}"
  if [ -n "${HALVANE_COMMAND_PID:-}" ] && command_ancestor "$HALVANE_COMMAND_PID"; then
    COMMAND_NESTED=1
    command_layer
  else
    COMMAND_SPEAKS=1
    # The interrupt's line goes where the command's stderr went, also when the trap runs inside a
    # redirection of the command it interrupted.
    exec 8>&2
    export HALVANE_COMMAND_PID=$$
    # The stage is shared with the scripts inside through a file beside the lock, once it is held.
    unset HALVANE_STAGE_FILE HALVANE_INTERRUPT_PASSED
    trap 'command_interrupted 130' INT
    trap 'command_interrupted 143' TERM
    trap 'command_interrupted 129' HUP
  fi
  folder="${lock%/*}"
  if ! why="$({ mkdir -p "$folder" && : >>"$lock"; } 2>&1)"; then
    [ "$folder" != "${HALVANE_BUILD%/}" ] || folder="the build folder $folder"
    echo "$COMMAND_NAME: ${folder#"$PWD"/} cannot be written (${why##*: })" >&2
    exit 1
  fi
  # Held on descriptor 9 as long as this process lives (command_run's commands do not get it).
  exec 9>>"$lock"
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
  printf '%s %s\n' "$$" "$COMMAND_NAME" >"$lock"
  if [ "$COMMAND_SPEAKS" = 1 ]; then
    export HALVANE_STAGE_FILE="$lock.stage"
    # Made once the interrupt has been passed on: the layers' clean-ups wait for it.
    export HALVANE_INTERRUPT_PASSED="$lock.passed"
    rm -f "$HALVANE_INTERRUPT_PASSED"
  fi
  command_stage "the start"
}
