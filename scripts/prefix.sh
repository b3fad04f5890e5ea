#!/usr/bin/env bash
# Makes the project's own Wine prefix inside the build folder, once.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
command_begin_prefix prefix.sh
stamp="$WINEPREFIX/.halvane-prefix"
# A prefix whose making did not finish (a failure, an interrupt) is not kept: its server and programs
# end, then it goes, and the next run makes it anew.
making=0
unmade() {
  [ "$making" = 1 ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w || true
  rm -rf "$WINEPREFIX"
}
command_on_exit unmade
if [ ! -f "$stamp" ]; then
  making=1
  # Wine's first program waits for the prefix's making with its signals held: an interrupt ends the
  # prefix's programs first.
  COMMAND_FIRST="wineserver -k >/dev/null 2>&1"
  command_stage wineboot
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  command_step --quiet wineboot -i
  # A crashing program must end (and fail its test), not wait on a dialog.
  command_stage "the crash dialog's setting"
  command_step --quiet wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  command_step wineserver -w
  touch "$stamp"
  making=0
  COMMAND_FIRST=""
fi
# Programs run in a virtual desktop with its taskbar and notification area, as a user's session has
# them. Without it every window is a top-level X window, and Xvfb has no window manager: Wine then
# waits 2 s for one to confirm each hidden window, which a tray program pays on every last icon removed.
desktop="$WINEPREFIX/.halvane-desktop"
if [ ! -f "$desktop" ]; then
  command_stage "the desktop's settings"
  command_step --quiet wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  command_step --quiet wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f
  command_step wineserver -w
  touch "$desktop"
fi
