#!/usr/bin/env bash
# The main job: builds, then runs the tray program Halvane.exe under Wine in a program folder of its
# own, with the simulated phone of tools/scenarios/one-phone.ini (its modem answered by the simulated
# modem on a real Wine COM port, scripts/with-simmodem.sh) and every address it uses pointed at a
# loopback peer (scripts/main-job.sh). It waits for the routing table to be checked, the phone to be
# read, its landing page opened and the update check answered; then the phone leaves and the composite
# Android phone of tools/scenarios/android-phone.ini comes, and it waits for that phone's registration
# and its check with the local web service. It shows the About box and the tray menu and saves a screenshot of the Xvfb screen to the build folder, ends the program over its pipe as the
# launcher service does, and shows what the program did: the road's log lines, what the peers were
# asked, the phone as read, the landing address the browser received, the registered-device list, its
# log, the tray trace and the phone library's core log.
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

# Inside the session and the bench: a second bench port answers DIAG for the Android phone's Qualcomm
# interface (its serial number and BP flex version as nonvolatile items).
if [ -z "${HALVANE_RUN_QC_COM:-}" ]; then
  exec bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_RUN_QC_COM diag=on nv.550=084a09512430325781 \
    nv.10021=414e44525f42505f464c45585f34315f5052495f37 nv.10029=7763646d612f756d7473 -- bash "$0" --inside
fi

# The scenario's modem port ("com = ..." lines) becomes the bench's port, the Android phone of
# tools/scenarios/android-phone.ini is added with the second port, and Wine sees the Unix root as
# drive Z:.
source "$HALVANE_ROOT/scripts/main-job.sh"
work="$(mktemp -d)"
trap 'main_job_stop; rm -rf "$work"' EXIT
trayctl="wine $HALVANE_BUILD/tools/trayctl.exe"
echo "simulated modems on $HALVANE_RUN_COM (the phone) and $HALVANE_RUN_QC_COM (the Android phone's DIAG)"
com_line='s/^(com[[:space:]]*=[[:space:]]*).*/\1'
sed -E "$com_line$HALVANE_RUN_COM/" "$HALVANE_RUN_SCENARIO" >"$work/scenario.ini"
sed -E "$com_line$HALVANE_RUN_QC_COM/" "$HALVANE_ROOT/tools/scenarios/android-phone.ini" >>"$work/scenario.ini"
stage "peers: page server, SOAP peer, local web-service peer and the recorder as the browser (scripts/main-job.sh)"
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
# Then the phone leaves and the Android phone comes (the scenario's gate): its state machine reads it,
# the update manager registers it and checks it with the local web service at once.
stage "android: the phone leaves and a composite Android phone comes, until its registration is checked"
: >android-plug.txt
for _ in $(seq 600); do
  grep -q "End of checking SW update for the  new registered device\|Fail to register\|Another checking SW thread" \
    HalvaneLog.txt 2>/dev/null && break
  sleep 0.1
done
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
grep -E "routing table|Download version file|phone data collection|landing|AUTO UPDATE\] (No update|Network|To Install|Downloading)|\[SRP\] (No Update|STATUS)|\[KZUM\]|Both information|Collecting phone information|Not supported valid KZUM|EndDialog is called" \
  HalvaneLog.txt | grep -v "XML node" || true
echo "routing table in the program folder now: version $(sed -n 's#.*<ROUTING_TABLE_VERSION>\([^<]*\)<.*#\1#p' RoutingTable.xml)"
echo; echo "== what the loopback peers were asked"
main_job_requests
echo; echo "== the phone as read"
grep -E "\] (IMEI|SW Version|PID|VID|Carrier ID / Name|Phone number|Phone Model|Phone Flex) ?:" HalvaneLog.txt || true
echo; echo "== the landing address the browser received (its command line)"
cat "$work/browser.txt" 2>/dev/null || echo "(nothing was opened)"
echo; echo "== the Android phone's registration: RegisteredDevcieList.txt as the update manager wrote it"
main_job_device_list
echo; echo "== HalvaneLog.txt"; grep -v "XML node selecting failed" HalvaneLog.txt
echo; echo "== tray trace"; cat "$work/tray-trace.txt"
echo; echo "== phone library core log (arrivals and the end)"
grep -hE "Arrival|Removal|AdoptSession|hMDM|Uninitialize|Terminate" ./*QTK_Lib.log | tail -25 || true
echo; echo "== lines above that read like failures, and why they are the expected ones here"
cat <<'NOTES'
- " Register window shell hook failed": Wine's RegisterShellHookWindow is a stub that always fails.
- "|hMDM| - Non Velmo" (core log, W): this QTK.ini lists no Velmo modem products; the modem gets the plain modem session.
- RtVersion.ini asked 5 times: the routing-table check, then the connection test before the update check, before each of its two SOAP requests and before the phone's read.
- "|=" ending the program version request: that request's third parameter has an empty name and value.
- "Failed to Post AP_DEVICE_REMOVAL message to thread": the first phone leaves after its read has ended.
- A NIM_MODIFY refused right after NIM_DELETE: a removal hides the icon, then clears the balloon of the icon that is gone.
- "DeviceRemoval - Interface NOT found" (core log, W): notices of the first phone's interfaces that have no record (its test-command interface went to its modem session, which could not open it).
- "No application available": an Android phone opens the media application or its portal in place of a web page; neither is here.
NOTES
echo; echo "screenshot of the Xvfb screen: $HALVANE_RUN_SCREENSHOT"
