#!/usr/bin/env bash
# The launcher service as an administrator meets it, under Wine: one Wine session (Xvfb display and
# Wine server) kept up across commands in a prefix of its own, every exit code printed whole, and what
# happened to the tray program and the files.
#
# Usage: service.sh install | stop | start | remove | update DIR | status | end
#   install     builds and copies the programs into the program folder, runs HalvaneLauncher.exe -i
#   stop        HalvaneLauncher.exe -k          start   HalvaneLauncher.exe -s
#   remove      HalvaneLauncher.exe -ku (stop, wait until stopped, remove)
#   update DIR  puts DIR's files (HlvnInstall.ini and the new files) into the program folder's
#               update\ folder and runs update\HlvnInstall.exe there
#   status      the session, the service and the tray program
#   end         ends the session: every program of the prefix ends with it
#
# Each command checks what it needs before it touches anything; one that fails on its own way (not by
# a Windows program's answer) leaves no half-copied folder and ends the session it started itself.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -Eeuo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
trap 'command_stopped $? "${BASH_SOURCE[0]}" "$LINENO"' ERR
# Its own prefix: the test runs end their prefix's Wine server and would take the service with them.
export WINEPREFIX="$HALVANE_BUILD/service-wineprefix"
# The session outlives the command: every Wine program of the prefix finds its server through the
# temporary folder, the user's and not the one of the command's run.
export TMPDIR="${HALVANE_OUTER_TMPDIR:-${TMPDIR:-/tmp}}"
state="$HALVANE_BUILD/service-session"
folder="$WINEPREFIX/drive_c/Program Files/Halvane"
winfolder='C:\Program Files\Halvane'
commands='install | stop | start | remove | update DIR | status | end'

# One line as a step starts: a first session, a copy or a wait can take a while.
say() { echo "service.sh: $*"; }

# One plain line for what stops a command: exit code 2 for a wrong command line, 1 otherwise.
fail() {
  local code="$1"
  shift
  echo "service.sh: $*" >&2
  exit "$code"
}

alive() { [ -f "$state/$1.pid" ] && kill -0 "$(cat "$state/$1.pid")" 2>/dev/null; }

session_up() { alive xvfb && alive server; }

started_session=0 answered=0 staging="" windows_program=0
# The update's own files (stage_update) and their checksums in the program folder before the run.
carried=() before=()
# What this run began and did not finish: a copy's staging folder, the session it started when it
# failed before a Windows program answered, the session a Windows program of its own still runs in
# when it was interrupted, and the session an end cut short was ending.
on_exit() {
  local rc=$COMMAND_EXIT_STATUS
  [ -z "$staging" ] || rm -rf "$staging"
  [ "$rc" -ne 0 ] || return 0
  if [ "$command" = end ] || [ "$windows_program" = 1 ] || { [ "$answered" = 0 ] && [ "$started_session" = 1 ]; }; then
    end_session quiet
  fi
}
command_on_exit on_exit

# Starts Xvfb and a persistent Wine server once; later commands find them through $state.
ensure_session() {
  if session_up; then
    export DISPLAY="$(cat "$state/display")"
    return
  fi
  [ -f "$WINEPREFIX/.halvane-prefix" ] || say "making the prefix $WINEPREFIX (once; a minute or more)"
  command_step "$HALVANE_ROOT/scripts/prefix.sh"
  end_session quiet
  say "starting the session: Xvfb, a Wine server, Wine's session processes (and an installed automatic service)"
  started_session=1
  mkdir -p "$state"
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  # The session outlives the command: it holds none of its descriptors (its lock).
  setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  [ -e "/tmp/.X11-unix/X$n" ] || fail 1 "Xvfb did not open display :$n"
  echo ":$n" >"$state/display"
  export DISPLAY=":$n"
  setsid wineserver -f -p </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$state/server.pid"
  sleep 0.5
  alive server || fail 1 "the Wine server of $WINEPREFIX did not stay up"
  # Wine's session processes (and an installed automatic service) start now, once for the session.
  command_run wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  local hold="$HALVANE_BUILD/tools/desktophold.exe"
  if [ -f "$hold" ]; then
    setsid wine "$hold" </dev/null >/dev/null 2>&1 9>&- &
  fi
  command_keep_prefix
  echo "session: display $DISPLAY, Wine server pid $(cat "$state/server.pid"), prefix $WINEPREFIX"
}

end_session() {
  command_unkeep_prefix
  if [ -f "$state/server.pid" ] || [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  for p in server xvfb; do
    if alive "$p"; then kill "$(cat "$state/$p.pid")" 2>/dev/null || true; fi
    rm -f "$state/$p.pid"
  done
  [ "${1:-}" = quiet ] || echo "session ended"
}

# Whether the service is registered. Without a session the prefix's registry file is read, so that no
# Wine program (and no automatic service) is started by asking.
service_installed() {
  if session_up; then
    wine reg query 'HKLM\System\CurrentControlSet\Services\Halvane Service' >/dev/null 2>&1
  else
    grep -qF '[System\\CurrentControlSet\\Services\\Halvane Service]' "$WINEPREFIX/system.reg" 2>/dev/null
  fi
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
    1604) echo "an earlier update's backup stopped the run" ;;
    1610) echo "HlvnInstall.ini was refused; nothing was touched" ;;
    1618) echo "another installer runs for the folder; nothing was touched" ;;
    *) echo "Win32 error $1" ;;
  esac
}

# Runs a Windows program of the folder and prints its whole exit code (the shell sees only 8 bits),
# with what it means: EXPLANATION when given and the code is not 0, else the code's usual meaning.
run_win() {
  local program="$1"; shift
  printf '@echo off\r\n%%*\r\necho exit code %%ERRORLEVEL%%\r\n' >"$state/run.bat"
  local out
  say "running $program${*:+ $*}"
  windows_program=1
  command_run wine cmd /c "$(winepath -w "$state/run.bat")" "$winfolder\\$program" "$@" </dev/null >"$state/run.out" 2>/dev/null || true
  windows_program=0
  out="$(tr -d '\r' <"$state/run.out")"
  last_code="$(printf '%s\n' "$out" | sed -n 's/^exit code \(-\{0,1\}[0-9]*\).*/\1/p' | tail -n 1)"
  last_code="${last_code:-unknown}"
  answered=1
  last_run="$program${*:+ $*}"
}

say_code() {
  local explanation="${1:-}"
  [ -n "$explanation" ] && [ "$last_code" != 0 ] || explanation="$(meaning "$last_code")"
  echo "$last_run: exit code $last_code ($explanation)"
}

# Pids of this prefix's processes whose program (the command line's first word) names the program,
# on one line. A shared machine runs thousands of processes: each is judged by shell builtins, and only
# one whose program matches costs a command (its environment), or a status would take minutes.
pids_of() {
  local name="${1,,}" p first pids=()
  for p in /proc/[0-9]*; do
    first=""
    IFS= read -r -d '' first 2>/dev/null <"$p/cmdline"
    [[ "${first,,}" == *"$name"* ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null || continue
    pids+=("${p#/proc/}")
  done
  echo "${pids[*]}"
}

ended_count() { grep -c "EndDialog is called" "$folder/HalvaneLog.txt" 2>/dev/null || true; }

wait_for_tray_start() {
  say "waiting up to 20 s for the tray program to start"
  for _ in $(seq 100); do
    local pids; pids="$(pids_of 'Halvane\Halvane.exe')"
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

# Builds (or brings up to date) the targets named, before anything is touched.
build_targets() {
  say "building $* (scripts/build.sh)"
  command_run "$HALVANE_ROOT/scripts/build.sh" "$@" || fail 1 "the build of $* failed; nothing was touched"
}

# The programs go into a staging folder beside the program folder first, so that a copy that fails
# leaves the program folder as it was.
copy_programs() {
  local f
  for f in halvane/Halvane.exe halvane/QTK.ini halvane/kvqslang bin/HalvaneLauncher.exe bin/HalvaneLauncher2k.exe; do
    [ -e "$HALVANE_BUILD/$f" ] || fail 1 "the build has no $HALVANE_BUILD/$f; nothing was copied"
  done
  say "copying the programs into $winfolder"
  staging="$(mktemp -d "$folder.copy.XXXXXX")"
  { cp -r "$HALVANE_BUILD/halvane/." "$staging/" &&
    cp "$HALVANE_BUILD/bin/HalvaneLauncher.exe" "$HALVANE_BUILD/bin/HalvaneLauncher2k.exe" "$staging/"; } ||
    fail 1 "could not copy the programs beside $winfolder; the program folder is as it was"
  if [ -d "$folder" ]; then
    cp -r "$staging/." "$folder/" || fail 1 "could not copy the programs into $winfolder"
  else
    mv -T "$staging" "$folder"
  fi
  echo "programs copied to $winfolder (Halvane.exe and kvqslang\\ from build/halvane, the service from build/bin)"
}

install_service() {
  local installed=0
  if service_installed; then installed=1; else build_targets Halvane HalvaneLauncher HalvaneLauncher2k desktophold; fi
  ensure_session
  if [ "$installed" = 1 ]; then
    say "the service is already installed: the program folder is kept as it is"
  else
    copy_programs
  fi
  run_win HalvaneLauncher.exe -i
  say_code
  if [ "$last_code" = 0 ]; then wait_for_tray_start; fi
}

# stop, start, remove: the service's own options.
control_service() {
  service_installed || fail 1 "the service is not installed in $WINEPREFIX (service.sh install installs it)"
  ensure_session
  if [ "$1" = start ]; then
    run_win HalvaneLauncher.exe -s
    say_code
    if [ "$last_code" = 0 ]; then wait_for_tray_start; fi
    return
  fi
  local before was
  before="$(ended_count)"
  was="$(pids_of 'Halvane\Halvane.exe')"
  if [ "$1" = stop ]; then run_win HalvaneLauncher.exe -k; else run_win HalvaneLauncher.exe -ku; fi
  say_code
  report_tray_end "$before" "$was"
}

# The checksum of a file of the program folder, "-" when there is none.
checksum() { if [ -f "$1" ]; then md5sum <"$1" | cut -d' ' -f1; else echo -; fi; }

# DIR's files into update\, over what an earlier update left there but its backup and log: the installer
# judges that backup before it updates, and the log keeps the earlier runs.
stage_update() {
  say "copying $1 into $winfolder\\update"
  mkdir -p "$folder/update"
  find "$folder/update" -mindepth 1 -maxdepth 1 ! -name HlvnInstall.backup ! -name InstallLog.txt -exec rm -rf {} +
  cp -r "$1/." "$folder/update/"
  [ -f "$folder/update/HlvnInstall.exe" ] || cp "$HALVANE_BUILD/bin/HlvnInstall.exe" "$folder/update/"
  # Only the files the update carries can be replaced or added by it; the programs' logs beside them
  # (HalvaneLog.txt, the library's core log) are not.
  mapfile -t carried < <(cd "$folder/update" && find . -path ./HlvnInstall.backup -prune -o -type f \
    ! -path ./HlvnInstall.exe ! -path ./HlvnInstall.ini ! -path ./InstallLog.txt -print | sed 's#^\./##' | sort)
  local name
  before=()
  for name in ${carried[@]+"${carried[@]}"}; do before+=("$(checksum "$folder/$name")"); done
}

# The lines of InstallLog.txt from byte FROM on (this run's), without their stamps.
run_log() {
  tail -c "+$(($1 + 1))" "$folder/update/InstallLog.txt" 2>/dev/null | tr -d '\r' | sed -E 's/^[0-9-]+ [0-9:]+  //; /^ *$/d'
}

# The installer's code explained by its own lines of the run, and the tray program's end where it was
# asked for one: only the service's stop (-ku) asks it, which a refused update never reaches.
explain_installer() {
  local lines="$1" ended="$2" was="$3" reasons
  reasons="$(grep -E '^(Refused|Not started|Could not|Copy .+ failed$|.+ did not end, nothing copied: .+|[A-Za-z]+\(.*\) failed: [0-9]+)' <<<"$lines" |
    paste -sd ';' | sed 's/;/; /g' || true)"
  say_code "$reasons"
  if grep -qE '^cmdline = .* -ku$' <<<"$lines" || { [ -z "$lines" ] && [ "$last_code" != 1610 ] && [ "$last_code" != 1618 ]; }; then
    report_tray_end "$ended" "$was"
  else
    echo "the installer stopped before it stopped the service: nothing was asked of the tray program"
  fi
}

# The update's files that the folder now holds as the update has them and did not before.
report_update_files() {
  local i name now changed=()
  for i in "${!carried[@]}"; do
    name="${carried[$i]}"
    now="$(checksum "$folder/$name")"
    [ "$now" != "${before[$i]}" ] && [ "$now" = "$(checksum "$folder/update/$name")" ] || continue
    if [ "${before[$i]}" = - ]; then changed+=("  $name (added)"); else changed+=("  $name (replaced)"); fi
  done
  if [ ${#changed[@]} -gt 0 ]; then
    echo "files of the update that replaced other content or were added:"
    printf '%s\n' "${changed[@]}"
  else
    echo "no file of the update replaced other content or was added"
  fi
}

update_folder() {
  local dir="$1"
  [ -e "$dir" ] || fail 2 "no folder $dir"
  [ -d "$dir" ] || fail 2 "$dir is not a folder"
  dir="$(cd "$dir" && pwd -P)"
  [ -f "$dir/HlvnInstall.ini" ] || fail 2 "$dir holds no HlvnInstall.ini"
  [ -d "$folder" ] || fail 1 "nothing is installed in $winfolder (service.sh install first)"
  case "$dir/" in "$(cd "$folder" && pwd -P)/"*) fail 2 "$dir lies inside the program folder; give a folder outside it" ;; esac
  [ -f "$dir/HlvnInstall.exe" ] || build_targets HlvnInstall
  ensure_session
  stage_update "$dir"
  local logged ended was lines
  logged="$(stat -c %s "$folder/update/InstallLog.txt" 2>/dev/null || echo 0)"
  ended="$(ended_count)"
  was="$(pids_of 'Halvane\Halvane.exe')"
  say "the installer removes the service, waits for the tray program's end (8 checks, 5 s apart), copies, starts the service"
  run_win 'update\HlvnInstall.exe'
  lines="$(run_log "$logged")"
  explain_installer "$lines" "$ended" "$was"
  report_update_files
  if [ -n "$lines" ]; then
    echo "InstallLog.txt, this run:"
    sed 's/^/  /' <<<"$lines"
  else
    echo "InstallLog.txt: nothing logged by this run ([General] LogFlag=1 in HlvnInstall.ini writes it)"
  fi
  if [ "$last_code" = 0 ]; then wait_for_tray_start; fi
}

show_status() {
  if [ ! -d "$WINEPREFIX" ]; then
    say "no prefix $WINEPREFIX yet: nothing is installed (service.sh install makes it)"
    return
  fi
  if session_up; then
    export DISPLAY="$(cat "$state/display")"
    echo "session: up (display $DISPLAY)"
  else
    echo "session: none"
  fi
  if service_installed; then echo "service: installed"; else echo "service: not installed"; fi
  local s t
  s="$(pids_of 'HalvaneLauncher')"
  t="$(pids_of 'Halvane\Halvane.exe')"
  echo "service program: ${s:-not running}"
  echo "tray program: ${t:-not running}"
}

end_command() {
  if alive xvfb || alive server; then
    end_session
  else
    end_session quiet
    say "no session was up"
  fi
}

last_code=unknown last_run=""
command="${1:-}"
[ -n "$command" ] || fail 2 "no command; usage: service.sh $commands"
shift
case "$command" in
  install | stop | start | remove | status | end)
    [ $# -eq 0 ] || fail 2 "$command takes no argument (given: $*)" ;;
  update)
    [ $# -gt 0 ] || fail 2 "update needs the update's folder: service.sh update DIR"
    [ $# -eq 1 ] || fail 2 "update takes one folder (given: $*)" ;;
  *) fail 2 "unknown command $command; usage: service.sh $commands" ;;
esac
# One command at a time in the prefix; the session it leaves up holds no lock. An interrupt ends the
# session only as a failure does, or when a Windows program of the command still runs in it.
command_begin service.sh "$WINEPREFIX.lock" "${WINEPREFIX#"$PWD"/}"
command_stage "$command"
case "$command" in
  install) install_service ;;
  stop | start | remove) control_service "$command" ;;
  update) update_folder "$1" ;;
  status) show_status ;;
  end) end_command ;;
esac
# The script's own exit code: 0 when the Windows program answered 0.
if [ "$last_code" != 0 ] && [ "$last_code" != unknown ]; then exit 1; fi
