#!/usr/bin/env bash
# Runs a command with one Wine server kept up for the prefix $WINEPREFIX on the current display, then
# ends that server and every program it still serves. Usage: wine-server.sh COMMAND [ARG...]
#
# When the Wine server goes away, every Wine program still running leaves with exit code 0, as if it
# had passed. The server is this script's own child, kept until the end, and a run during which it
# ended fails whatever the command answered.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
# The server works in its own folder, "server-DEV-INODE" under a temporary folder whose name depends on
# the Wine build (Debian's: /tmp/wine-XXXXXX), and is ready once its socket is there.
server_ready() {
  local dir
  dir="$(readlink "/proc/$server/cwd" 2>/dev/null)" || return 1
  [[ "${dir##*/}" == server-* ]] && [ -S "$dir/socket" ]
}
# The desktop process of this prefix (other prefixes' run beside it).
desktop_up() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -f "explorer.exe /desktop" || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
# What the server says (Wine 8.0's aborts on an assertion now and then under load) is kept for the end.
server_log="$(mktemp)"
watcher=""
# A Wine program whose server has gone does not end: its first thread may leave, but another waits
# for good. The session's Wine programs (this prefix's processes that run the loader file the holder
# runs, read through the first of their threads that still shows it) are killed, so that a test caught
# by a server's end fails at once and nothing of that session stays.
loader=""
end_stranded() {
  local entry task id
  [ -n "$loader" ] || return 0
  for entry in /proc/[0-9]*; do
    for task in "$entry"/task/*; do
      id="$(stat -L -c %d:%i "$task/exe" 2>/dev/null)" || continue
      if [ "$id" = "$loader" ] && { tr '\0' '\n' <"$task/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        kill -KILL "${entry#/proc/}" 2>/dev/null
      fi
      break
    done
  done
  return 0
}
# Also on an interrupt, once the command has ended: the server and every program it still serves.
end_server() {
  set +e
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  rm -f "$server_log"
}
command_on_exit end_server
command_layer
# Apart from the command's process group, so that it outlives the programs an interrupt ends and serves
# their clean-up.
command_apart wineserver -f -p </dev/null >/dev/null 2>"$server_log" &
server=$!
# Every Wine call of every program of the session goes through this one single-threaded server: on a
# machine loaded past its cores it is their common bottleneck, so it gets a larger share of the
# processors where the system allows (root may raise a priority).
renice -n -10 -p "$server" >/dev/null 2>&1 || true
# A bound for a hang only: a server that has not made its socket by then is still watched.
deadline=$((SECONDS + 120))
while ! server_ready && [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
watched=1
if ! kill -0 "$server" 2>/dev/null; then
  watched=0
  echo "wine-server: another Wine server serves this prefix; it is not watched" >&2
fi
# Start Wine's session processes now, detached from our pipes, or CTest waits on them. What they say,
# and the programs they start (services and what those start), goes nowhere, or for a prefix that
# one test has to itself, to a file that test's runner judges (scripts/own-prefix.sh, run-test.sh).
session_stderr="${HALVANE_OWN_SESSION_STDERR:-/dev/null}"
wine cmd /c exit </dev/null >/dev/null 2>>"$session_stderr"
# The same for the desktop process, which Wine starts with the first window and ends after the last:
# one window held for the whole session keeps it up and off the tests' pipes.
hold="$HALVANE_BUILD/tools/desktophold.exe"
if [ -f "$hold" ]; then
  wine "$hold" </dev/null >/dev/null 2>>"$session_stderr" &
  holder=$!
  # Killed with its stranded session, it is no job to report.
  disown "$holder"
  for _ in $(seq 100); do
    desktop_up && break
    sleep 0.05
  done
  # Once the desktop is up, the holder runs the loader (the wine command execs it).
  desktop_up && loader="$(stat -L -c %d:%i "/proc/$holder/exe" 2>/dev/null)" || loader=""
  server_started=""
  command_started "$server" && server_started="$COMMAND_STARTED"
  # On a loaded machine the holder's window or the desktop process itself was seen to go mid-run; a
  # desktop that a test's window starts again would inherit that test's pipes. It is held again.
  # Once the server has gone, the session's Wine programs are ended, and no holder is started again.
  # Its pauses end with it: no sleep of it outlives the session.
  (
    nap=""
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    pause() { sleep "$1" & nap=$!; wait "$nap"; }
    checks=0
    while kill -0 $$ 2>/dev/null; do
      pause 1
      if [ "$watched" = 1 ] && ! { command_started "$server" && [ "$COMMAND_STARTED" = "$server_started" ]; }; then
        # A program started from now on makes a server of its own, which a test's runner ends as its
        # leftover, stranding what runs on it: until the command ends, every Wine program of the
        # session is ended (test.sh runs again, in a new session, what did not pass).
        while kill -0 $$ 2>/dev/null; do
          end_stranded
          pause 1
        done
        exit 0
      fi
      checks=$((checks + 1))
      [ $((checks % 5)) = 0 ] || continue
      desktop_up || { wine "$hold" </dev/null >/dev/null 2>>"$session_stderr" & pause 10; }
    done
  ) </dev/null >/dev/null 2>&1 &
  watcher=$!
fi
set +e
"$@"
rc=$?
[ -z "$watcher" ] || kill "$watcher" 2>/dev/null
watcher=""
ended=0
if [ "$watched" = 1 ] && ! kill -0 "$server" 2>/dev/null; then
  ended=1
  [ "$rc" -ne 0 ] || rc=1
fi
wineserver -k >/dev/null 2>&1
wait "$server" 2>/dev/null
status=$?
if [ "$ended" = 1 ]; then
  end_stranded
  said="$(tail -n 3 "$server_log" 2>/dev/null | tr '\n' ' ')"
  echo "wine-server: the Wine server ended during the run (exit status $status${said:+: $said}), so passed results cannot be trusted" >&2
  # For a caller that runs again what did not pass (scripts/test.sh).
  [ -z "${HALVANE_SERVER_ENDED_FILE:-}" ] || echo "exit status $status${said:+: $said}" >"$HALVANE_SERVER_ENDED_FILE"
fi
exit $rc
