#!/usr/bin/env bash
# Runs a command with the simulated phone's modem answering on a real Wine COM port, then tears
# the bench down.
#
#   with-simmodem.sh VAR [key=value ...] -- command [args ...]
#
# Claims a free COM number of the prefix, starts tools/simmodem.exe (modem settings key=value,
# e.g. silent=1) on a loopback port the system chooses, bridges $WINEPREFIX/dosdevices/comN to it
# with socat, and runs the command with VAR=COMN in its environment. Nest it for more ports.
# Every wait is bounded; simmodem also ends by itself after its lifetime, and socat when simmodem
# goes, so even a killed run leaves nothing behind for long (its stale claim is taken over later).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"

[ $# -gt 0 ] || { echo "with-simmodem: usage: with-simmodem.sh VAR [key=value ...] -- command [args ...]" >&2; exit 2; }
var="$1"
shift
settings=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do settings+=("$1"); shift; done
[ "${1:-}" = "--" ] || { echo "with-simmodem: missing -- before the command" >&2; exit 2; }
shift
[ $# -gt 0 ] || { echo "with-simmodem: no command" >&2; exit 2; }

simmodem="${HALVANE_SIMMODEM_EXE:-$HALVANE_BUILD/tools/simmodem.exe}"
lifetime="${HALVANE_SIMMODEM_LIFETIME:-300}"
claims="$WINEPREFIX/.halvane-com"
command -v socat >/dev/null || { echo "with-simmodem: socat is not installed" >&2; exit 2; }
[ -f "$simmodem" ] || { echo "with-simmodem: $simmodem not built" >&2; exit 2; }
mkdir -p "$claims" "$WINEPREFIX/dosdevices"

work="$(mktemp -d)"
claim="" link="" modem_pid="" socat_pid="" holder_pid=""
# bash reaps a background child as soon as it ends, and its number may then go to any new process
# (with 8 test programs starting at once the numbers wrap quickly): only a process that is still our
# child is signalled.
ours() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"  # the command name may hold spaces; the fields after it do not
  set -- $stat
  [ "$2" = "$$" ]
}
stop() {
  ours "$1" && kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  set +e
  [ -n "$socat_pid" ] && stop "$socat_pid"
  [ -n "$holder_pid" ] && stop "$holder_pid"
  if [ -n "$modem_pid" ]; then
    ours "$modem_pid" && kill "$modem_pid" 2>/dev/null
    for _ in $(seq 50); do ours "$modem_pid" || break; sleep 0.1; done
    ours "$modem_pid" && kill -9 "$modem_pid" 2>/dev/null
    wait "$modem_pid" 2>/dev/null
  fi
  [ -n "$link" ] && [ -L "$link" ] && rm -f "$link"
  [ -n "$claim" ] && rm -rf "$claim"
  rm -rf "$work"
}
command_on_exit cleanup
# wait_until TRIES INTERVAL PID CHECK...: polls CHECK while PID lives, at most TRIES times.
wait_until() {
  local tries=$1 interval=$2 pid=$3
  shift 3
  for _ in $(seq "$tries"); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep "$interval"
  done
  return 1
}
command_layer

# A claim is a folder that appears whole, its owner's pid inside, by one rename: parallel benches
# never share a number. A claim whose owner is dead is stale; renaming it away is atomic too, so of
# two benches that find it stale only one removes it, never a claim made afresh in the meantime.
mine="$claims/.new.$$"
rm -rf "$mine"
mkdir "$mine"
echo $$ >"$mine/pid"
for n in $(seq 20 250); do
  dir="$claims/com$n"
  if [ -d "$dir" ]; then
    owner="$(cat "$dir/pid" 2>/dev/null || true)"
    { [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; } && continue
    mv -T "$dir" "$claims/.stale.$$" 2>/dev/null && rm -rf "$claims/.stale.$$"
  fi
  [ -e "$WINEPREFIX/dosdevices/com$n" ] && continue
  if mv -T "$mine" "$dir" 2>/dev/null; then
    claim="$dir"
    break
  fi
done
rm -rf "$mine"
[ -n "$claim" ] || { echo "with-simmodem: no free COM number" >&2; exit 1; }
port_name="COM${claim##*/com}"
link="$WINEPREFIX/dosdevices/com${claim##*/com}"
# A link left by a bench killed outright leads nowhere (or the number would not be free): gone, so that
# the link waited for below is socat's, not one whose pty number another bench may get.
rm -f "$link"

port_file="$work/port"
# A modem that ends before it is ready is started once more: on a loaded machine Wine's start of a
# new process can fail (seen with an empty log), which says nothing of the program under test. Wine
# reaches the port file through drive Z: (winepath, a Wine program itself, failed now and then on a
# loaded machine and left simmodem without its port file).
for attempt in 1 2; do
  wine "$simmodem" --port-file "Z:${port_file//\//\\}" --lifetime "$lifetime" \
    ${settings[@]+"${settings[@]}"} </dev/null >"$work/simmodem.log" 2>&1 &
  modem_pid=$!
  wait_until 300 0.1 "$modem_pid" test -s "$port_file" || true
  tcp_port="$(cat "$port_file" 2>/dev/null || true)"
  # Ready, or still running when the wait ran out (a hang, not a failed start): no second start.
  if [ -n "$tcp_port" ] || kill -0 "$modem_pid" 2>/dev/null; then break; fi
  if [ "$attempt" = 1 ]; then echo "with-simmodem: simmodem ended before it was ready, once more" >&2; fi
done
[ -n "$tcp_port" ] || { echo "with-simmodem: simmodem did not start" >&2; cat "$work/simmodem.log" >&2; exit 1; }

socat "PTY,link=$link,raw,echo=0" "TCP:127.0.0.1:$tcp_port" </dev/null 2>"$work/socat.log" &
socat_pid=$!
wait_until 100 0.05 "$socat_pid" test -L "$link" || true
[ -L "$link" ] || { echo "with-simmodem: socat made no pty" >&2; cat "$work/socat.log" >&2; exit 1; }

# The wineserver opens the port itself and, as a session leader without a terminal, would take the
# pty as its controlling terminal and get SIGHUP (and dump its objects) when socat goes. A pty can
# belong to one session only: give it to a holder of its own first.
pts="$(readlink -f "$link")"
setsid sh -c 'exec sleep "$1" <"$2"' sh "$lifetime" "$pts" &
holder_pid=$!
holds_pty() { [ "$(readlink "/proc/$holder_pid/fd/0" 2>/dev/null)" = "$pts" ]; }
wait_until 100 0.02 "$holder_pid" holds_pty || true

export "$var=$port_name"
# A crash of the modem is judged with the test's own streams (scripts/run-test.sh); nested benches
# add theirs.
export HALVANE_BENCH_STREAMS="${HALVANE_BENCH_STREAMS:+$HALVANE_BENCH_STREAMS:}$work/simmodem.log"
set +e
"$@"
rc=$?
set -e
exit $rc
