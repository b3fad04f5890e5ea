#!/usr/bin/env bash
# Runs a command inside one Xvfb display with one Wine server kept up for it (scripts/wine-server.sh),
# then ends both. Usage: wine-session.sh COMMAND [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export HALVANE_BUILD
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$HALVANE_ROOT/scripts/wine-server.sh" "$@"
