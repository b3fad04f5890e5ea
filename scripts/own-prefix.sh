#!/usr/bin/env bash
# Runs a command in a copy of the project's Wine prefix with a Wine server of its own (on the current
# display), then ends that server and removes the copy. Programs there see no window, broadcast,
# mutex, pipe or service of the other prefixes, so such tests run side by side.
# Usage: own-prefix.sh COMMAND [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export HALVANE_BUILD
base="$WINEPREFIX"
[ -f "$base/.halvane-prefix" ] || { echo "own-prefix: no prefix in $base (scripts/prefix.sh)" >&2; exit 2; }
copy="$(mktemp -d "${TMPDIR:-/tmp}/halvane-prefix.XXXXXX")"
child=
# Whole: an interrupt that comes meanwhile is not obeyed.
cleanup() {
  trap '' TERM INT HUP
  rm -rf "$copy"
}
# Ended from outside: the copy's server and its programs end first (the session script would only
# see its signal once its command is over), then the copy goes.
stop() {
  trap : TERM INT HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    WINEPREFIX="$copy" wineserver -k >/dev/null 2>&1 || true
    wait "$child" 2>/dev/null || true
  fi
  exit 143
}
trap cleanup EXIT
trap stop TERM INT HUP
# Only the files: the base prefix's bench ports (dosdevices/comN of scripts/with-simmodem.sh) and its
# server's state stay behind. Other tests run in the base prefix meanwhile: the scratch folders they
# make and remove in its temporary folder are not copied (a file gone mid-copy would fail it), and a
# file they change while it is read is no failure (tar's exit code 1).
set +e
tar -C "$base" --exclude='./drive_c/users/*/Temp/*' --warning=no-file-changed --warning=no-file-removed \
  --ignore-failed-read -cf - . | tar -C "$copy" -xf -
status=("${PIPESTATUS[@]}")
set -e
[ "${status[0]}" -le 1 ] && [ "${status[1]}" -eq 0 ] || { echo "own-prefix: the prefix could not be copied" >&2; exit 2; }
find "$copy/dosdevices" -maxdepth 1 -name 'com*' -type l -delete 2>/dev/null || true
rm -rf "$copy/.halvane-com"
export WINEPREFIX="$copy"
# The session's programs are the command's alone here: their streams are judged with it (run-test.sh).
export HALVANE_OWN_SESSION_STDERR="$copy/.halvane-session-stderr"
: >"$HALVANE_OWN_SESSION_STDERR"
bash "$HALVANE_ROOT/scripts/wine-server.sh" "$@" &
child=$!
set +e
wait "$child"
rc=$?
child=
exit $rc
