#!/usr/bin/env bash
# The main job: builds, then runs the tray program Halvane.exe under Wine in a program folder of its
# own, with the simulated phone of tools/scenarios/one-phone.ini (its modem answered by the simulated
# modem on a real Wine COM port, scripts/with-simmodem.sh) and every address it uses pointed at a
# loopback peer (scripts/main-job.sh). It waits for the routing table to be checked, the phone to be
# read, its landing page opened and the update check answered, shows the About box and the tray menu
# and saves a screenshot of the Xvfb screen to the build folder, ends the program over its pipe as the
# launcher service does, and shows what the program did: the road's log lines, what the peers were
# asked, the phone as read, the landing address the browser received, its log, the tray trace and the
# phone library's core log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export HALVANE_BUILD

# One line as each stage starts: a fresh machine spends minutes in the first three.
stage() { echo "run.sh: $*"; }

if [ "${1:-}" != "--inside" ]; then
  stage "set-up: the Debian packages the build and Wine need (scripts/setup.sh)"
  "$HALVANE_ROOT/scripts/setup.sh"
  stage "build: Halvane.exe, its language folder, and the tools and peers of the main job (target halvane_main_job)"
  "$HALVANE_ROOT/scripts/build.sh" halvane_main_job
  stage "prefix: the project's Wine prefix in build/wineprefix (made once)"
  "$HALVANE_ROOT/scripts/prefix.sh"
  stage "session: Xvfb, a Wine server and the simulated modem on a Wine COM port"
  export HALVANE_RUN_SCENARIO="$(realpath "${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}")"
  export HALVANE_RUN_SCREENSHOT="$HALVANE_BUILD/halvane-screen.png"
  export HALVANE_SIMMODEM_EXE="$HALVANE_BUILD/tools/simmodem.exe"
  exec "$HALVANE_ROOT/scripts/wine-session.sh" bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_RUN_COM -- \
    bash "$0" --inside
fi

# Inside the session and the bench: the scenario's modem port ("com = ..." lines) becomes the bench's
# port, and Wine sees the Unix root as drive Z:.
source "$HALVANE_ROOT/scripts/main-job.sh"
work="$(mktemp -d)"
trap 'main_job_stop; rm -rf "$work"' EXIT
trayctl="wine $HALVANE_BUILD/tools/trayctl.exe"
echo "simulated modem on $HALVANE_RUN_COM"
sed -E "s/^(com[[:space:]]*=[[:space:]]*).*/\1$HALVANE_RUN_COM/" "$HALVANE_RUN_SCENARIO" >"$work/scenario.ini"
stage "peers: page server, SOAP peer and the recorder as the browser (scripts/main-job.sh)"
main_job_start "$work"
export HALVANE_DEVICE_SCENARIO="Z:$work/scenario.ini"
export HALVANE_TRAY_TRACE="Z:$work/tray-trace.txt"
export HALVANE_RECORDER_FILE="Z:$work/browser.txt"
cd "$MAIN_JOB_PROGRAM"
stage "program: Halvane.exe with the simulated phone, until its landing page and update check"
wine ./Halvane.exe </dev/null >"$work/halvane.out" 2>&1 &
halvane=$!
$trayctl wait 60000 || { echo "Halvane.exe did not come up" >&2; exit 1; }
# The phone arrives, is read (with the exchange's own pauses) and its page is opened.
for _ in $(seq 600); do [ -s "$work/browser.txt" ] && break; sleep 0.1; done
# The update check that started with the program is answered.
for _ in $(seq 300); do grep -q "No update from the server" HalvaneLog.txt 2>/dev/null && break; sleep 0.1; done
# What a user looks at: the About box beside the tray menu, the icon in the notification area.
stage "screenshot: the About box and the tray menu open"
$trayctl about && sleep 1
$trayctl menu && sleep 1
xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$HALVANE_RUN_SCREENSHOT"
$trayctl close-menu || true
$trayctl close-about || true
stage "end: Halvane.exe ended over its pipe as the launcher service does"
$trayctl disconnect 10000
for _ in $(seq 150); do kill -0 "$halvane" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$halvane" 2>/dev/null; then echo "Halvane.exe did not end" >&2; exit 1; fi
wait "$halvane" || true
echo; echo "== the road"
grep -E "routing table|Download version file|phone data collection|landing|AUTO UPDATE\] (No update|Network|To Install|Downloading)|\[SRP\] (No Update|STATUS)|\[KZUM\]|EndDialog is called" \
  HalvaneLog.txt | grep -v "XML node" || true
echo "routing table in the program folder now: version $(sed -n 's#.*<ROUTING_TABLE_VERSION>\([^<]*\)<.*#\1#p' RoutingTable.xml)"
echo; echo "== what the loopback peers were asked"
main_job_requests
echo; echo "== the phone as read"
grep -E "\] (IMEI|SW Version|PID|VID|Carrier ID / Name|Phone number|Phone Model|Phone Flex) ?:" HalvaneLog.txt || true
echo; echo "== the landing address the browser received (its command line)"
cat "$work/browser.txt" 2>/dev/null || echo "(nothing was opened)"
echo; echo "== HalvaneLog.txt"; grep -v "XML node selecting failed" HalvaneLog.txt
echo; echo "== tray trace"; cat "$work/tray-trace.txt"
echo; echo "== phone library core log (arrivals and the end)"
grep -hE "Arrival|Removal|AdoptSession|hMDM|Uninitialize|Terminate" ./*QTK_Lib.log | tail -25 || true
echo; echo "screenshot of the Xvfb screen: $HALVANE_RUN_SCREENSHOT"
