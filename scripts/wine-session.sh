#!/usr/bin/env bash
# Runs a command inside one Xvfb display with one Wine server kept up for it, then ends both.
# Usage: wine-session.sh COMMAND [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver -p 30
  # Start Wine'"'"'s session processes now, detached from our pipes, or CTest waits on them.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  "$@"
  rc=$?
  wineserver -k || true
  exit $rc' wine-session "$@"
