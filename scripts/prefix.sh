#!/usr/bin/env bash
# Makes the project's own Wine prefix inside the build folder, once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
stamp="$WINEPREFIX/.halvane-prefix"
if [ ! -f "$stamp" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # A crashing program must end (and fail its test), not wait on a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$stamp"
fi
# Programs run in a virtual desktop with its taskbar and notification area, as a user's session has
# them. Without it every window is a top-level X window, and Xvfb has no window manager: Wine then
# waits 2 s for one to confirm each hidden window, which a tray program pays on every last icon removed.
desktop="$WINEPREFIX/.halvane-desktop"
if [ ! -f "$desktop" ]; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver -w
  touch "$desktop"
fi
