#!/usr/bin/env bash
# Runs a command inside an Xvfb display of its own with one Wine server kept up for it
# (scripts/wine-server.sh), then ends both. Usage: wine-session.sh COMMAND [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
export HALVANE_BUILD
# What the session does in the prefix is taken back at the run's end, however it ends.
command_note_prefix
display="$(mktemp -d)"
xvfb=""
end_display() {
  set +e
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  rm -rf "$display"
}
command_on_exit end_display
command_layer
# The server takes the first free display number itself and writes it once it accepts clients. It
# reads every cookie of its file whatever display it is filed under, so the cookie goes in first; the
# clients find it under the display's own number. The display is apart from the command's process
# group: an interrupt reaches the programs, and the display goes only after them.
cookie="$(mcookie)"
: >"$display/auth"
xauth -q -f "$display/auth" add :0 . "$cookie"
command_apart Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth "$display/auth" \
  3>"$display/number" </dev/null >/dev/null 2>"$display/log" &
xvfb=$!
for _ in $(seq 600); do
  [ -s "$display/number" ] || ! kill -0 "$xvfb" 2>/dev/null && break
  sleep 0.05
done
number="$(tr -d '\n' <"$display/number")"
[ -n "$number" ] || { echo "wine-session: Xvfb did not start: $(tail -n 3 "$display/log" | tr '\n' ' ')" >&2; exit 1; }
xauth -q -f "$display/auth" add ":$number" . "$cookie"
export DISPLAY=":$number" XAUTHORITY="$display/auth"
set +e
bash "$HALVANE_ROOT/scripts/wine-server.sh" "$@"
exit $?
