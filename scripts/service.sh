#!/usr/bin/env bash
# The launcher service as an administrator meets it, under Wine: one Wine session (Xvfb display and
# Wine server) kept up across commands in a prefix of its own, every exit code printed whole, and what
# happened to the tray program and the files.
#
# Usage: service.sh install | stop | start | remove | update DIR | status | end
#   install     copies the built programs into the program folder, runs HalvaneLauncher.exe -i
#   stop        HalvaneLauncher.exe -k          start   HalvaneLauncher.exe -s
#   remove      HalvaneLauncher.exe -ku (stop, wait until stopped, remove)
#   update DIR  puts DIR's files (HlvnInstall.ini and the new files) into the program folder's
#               update\ folder and runs update\HlvnInstall.exe there
#   status      the session, the service and the tray program
#   end         ends the session: every program of the prefix ends with it
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# Its own prefix: the test runs end their prefix's Wine server and would take the service with them.
export WINEPREFIX="$HALVANE_BUILD/service-wineprefix"
state="$HALVANE_BUILD/service-session"
folder="$WINEPREFIX/drive_c/Program Files/Halvane"
winfolder='C:\Program Files\Halvane'

usage() {
  sed -n '6,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# One line as a step starts: a first session, a copy or a wait can take a while.
say() { echo "service.sh: $*"; }

alive() { [ -f "$state/$1.pid" ] && kill -0 "$(cat "$state/$1.pid")" 2>/dev/null; }

session_up() { alive xvfb && alive server; }

# Starts Xvfb and a persistent Wine server once; later commands find them through $state.
ensure_session() {
  if session_up; then
    export DISPLAY="$(cat "$state/display")"
    return
  fi
  [ -f "$WINEPREFIX/.halvane-prefix" ] || say "making the prefix $WINEPREFIX (once; a minute or more)"
  "$HALVANE_ROOT/scripts/prefix.sh"
  end_session quiet
  say "starting the session: Xvfb, a Wine server, Wine's session processes (and an installed automatic service)"
  mkdir -p "$state"
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  echo ":$n" >"$state/display"
  export DISPLAY=":$n"
  setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
  echo $! >"$state/server.pid"
  sleep 0.5
  # Wine's session processes (and an installed automatic service) start now, once for the session.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  local hold="$HALVANE_BUILD/tools/desktophold.exe"
  if [ -f "$hold" ]; then
    setsid wine "$hold" </dev/null >/dev/null 2>&1 &
  fi
  echo "session: display $DISPLAY, Wine server pid $(cat "$state/server.pid"), prefix $WINEPREFIX"
}

end_session() {
  if [ -f "$state/server.pid" ] || [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  for p in server xvfb; do
    if alive "$p"; then kill "$(cat "$state/$p.pid")" 2>/dev/null || true; fi
    rm -f "$state/$p.pid"
  done
  [ "${1:-}" = quiet ] || echo "session ended"
}

meaning() {
  case "$1" in
    0) echo "done" ;;
    2) echo "a file was not found" ;;
    5) echo "access denied" ;;
    1053) echo "the service did not answer the control manager in time" ;;
    1056) echo "the service is already running" ;;
    1060) echo "no such service" ;;
    1061) echo "the service cannot accept the control now" ;;
    1062) echo "the service is not running" ;;
    1072) echo "the service is marked for deletion" ;;
    1073) echo "the service is already installed" ;;
    1460) echo "timed out (the tray program did not end)" ;;
    1610) echo "HlvnInstall.ini names something outside the program folder; nothing was touched" ;;
    *) echo "Win32 error $1" ;;
  esac
}

# Runs a Windows program of the folder and prints its whole exit code (the shell sees only 8 bits).
run_win() {
  local program="$1"; shift
  printf '@echo off\r\n%%*\r\necho exit code %%ERRORLEVEL%%\r\n' >"$state/run.bat"
  local out code
  say "running $program${*:+ $*}"
  out="$(wine cmd /c "$(winepath -w "$state/run.bat")" "$winfolder\\$program" "$@" </dev/null 2>/dev/null | tr -d '\r' || true)"
  code="$(printf '%s\n' "$out" | sed -n 's/^exit code \(-\{0,1\}[0-9]*\).*/\1/p' | tail -n 1)"
  code="${code:-unknown}"
  echo "$program${*:+ $*}: exit code $code ($(meaning "$code"))"
  last_code="$code"
}

# Pids of this prefix's processes whose program (the command line's first word) names the program.
# A shared machine runs thousands of processes: each is judged by shell builtins, and only one whose
# program matches costs a command (its environment), or a status would take minutes.
pids_of() {
  local name="${1,,}" p first
  for p in /proc/[0-9]*; do
    first=""
    IFS= read -r -d '' first 2>/dev/null <"$p/cmdline"
    [[ "${first,,}" == *"$name"* ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null || continue
    echo "${p#/proc/}"
  done
}

ended_count() { grep -c "EndDialog is called" "$folder/HalvaneLog.txt" 2>/dev/null || true; }

wait_for_tray_start() {
  say "waiting up to 20 s for the tray program to start"
  for _ in $(seq 100); do
    local pids; pids="$(pids_of 'Halvane\Halvane.exe' | tr '\n' ' ')"
    if [ -n "$pids" ]; then echo "tray program started (pid $pids)"; return; fi
    sleep 0.2
  done
  echo "tray program not seen within 20 s"
}

# After a stop: whether the tray program that ran has ended, and whether over its pipe.
report_tray_end() {
  local before="$1" was="$2" p
  [ -n "$was" ] || { echo "no tray program was running"; return; }
  say "waiting up to 10 s for the tray program (pid $was) to end"
  still() { for p in $was; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
  for _ in $(seq 50); do still || break; sleep 0.2; done
  if still; then
    echo "tray program still runs (pid $was)"
  elif [ "$(ended_count)" -gt "$before" ]; then
    echo "tray program (pid $was) ended over its pipe"
  else
    echo "tray program (pid $was) ended, not over its pipe"
  fi
}

copy_programs() {
  if [ -n "$(pids_of 'HalvaneLauncher')" ]; then
    echo "the service program runs: the installed files are kept"
    return
  fi
  [ -f "$HALVANE_BUILD/halvane/Halvane.exe" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }
  say "copying the programs into $winfolder"
  mkdir -p "$folder"
  cp -r "$HALVANE_BUILD/halvane/." "$folder/"
  cp "$HALVANE_BUILD/bin/HalvaneLauncher.exe" "$HALVANE_BUILD/bin/HalvaneLauncher2k.exe" "$folder/"
  echo "programs copied to $winfolder (Halvane.exe and kvqslang\\ from build/halvane, the service from build/bin)"
}

# One line per file of the program folder (the update folder left out): checksum and name.
snapshot() {
  (cd "$folder" && find . -path ./update -prune -o -type f -print0 | sort -z | xargs -0 -r md5sum) 2>/dev/null
}

update() {
  local dir="$1"
  [ -f "$dir/HlvnInstall.ini" ] || { echo "$dir holds no HlvnInstall.ini" >&2; exit 2; }
  say "copying $dir into $winfolder\\update"
  rm -rf "$folder/update"
  mkdir -p "$folder/update"
  cp -r "$dir/." "$folder/update/"
  [ -f "$folder/update/HlvnInstall.exe" ] || cp "$HALVANE_BUILD/bin/HlvnInstall.exe" "$folder/update/"
  local before; before="$(snapshot)"
  local ended; ended="$(ended_count)"; local was; was="$(pids_of 'Halvane\Halvane.exe')"
  say "the installer removes the service, waits for the tray program's end (8 checks, 5 s apart), copies, starts the service"
  run_win 'update\HlvnInstall.exe'
  report_tray_end "$ended" "$was"
  local after; after="$(snapshot)"
  local changed
  changed="$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed -n 's/^> [0-9a-f]*  \.\//  /p' || true)"
  if [ -n "$changed" ]; then
    echo "files replaced by other content or added:"
    printf '%s\n' "$changed"
  else
    echo "no file of the program folder changed its content"
  fi
  if [ -f "$folder/update/InstallLog.txt" ]; then
    echo "InstallLog.txt:"
    tr -d '\r' <"$folder/update/InstallLog.txt" | sed '/^$/d; s/^/  /'
    echo
  fi
  if [ "$last_code" = 0 ]; then wait_for_tray_start; fi
}

status() {
  if session_up; then echo "session: up (display $(cat "$state/display"))"; else echo "session: none"; fi
  local key='HKLM\System\CurrentControlSet\Services\Halvane Service'
  # Without a session the prefix's registry file is read, so that no Wine program (and no automatic
  # service) is started by asking.
  if { session_up && wine reg query "$key" >/dev/null 2>&1; } ||
     { ! session_up && grep -qF '[System\\CurrentControlSet\\Services\\Halvane Service]' "$WINEPREFIX/system.reg" 2>/dev/null; }; then
    echo "service: installed"
  else
    echo "service: not installed"
  fi
  local s t
  s="$(pids_of 'HalvaneLauncher' | tr '\n' ' ')"; t="$(pids_of 'Halvane\Halvane.exe' | tr '\n' ' ')"
  echo "service program: ${s:-not running}"
  echo "tray program: ${t:-not running}"
}

last_code=unknown
case "${1:-}" in
  install) ensure_session; copy_programs; run_win HalvaneLauncher.exe -i; wait_for_tray_start ;;
  start) ensure_session; run_win HalvaneLauncher.exe -s; [ "$last_code" = 0 ] && wait_for_tray_start ;;
  stop | remove)
    ensure_session
    before="$(ended_count)"; was="$(pids_of 'Halvane\Halvane.exe')"
    if [ "$1" = stop ]; then run_win HalvaneLauncher.exe -k; else run_win HalvaneLauncher.exe -ku; fi
    report_tray_end "$before" "$was" ;;
  update) [ $# -eq 2 ] || usage; ensure_session; update "$(cd "$2" && pwd)" ;;
  status) [ -d "$WINEPREFIX" ] && session_up && export DISPLAY="$(cat "$state/display")"; status ;;
  end) end_session ;;
  *) usage ;;
esac
# The script's own exit code: 0 when the Windows program answered 0.
[ "$last_code" = 0 ] || [ "$last_code" = unknown ]
