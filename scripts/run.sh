#!/usr/bin/env bash
# The main job: builds, then runs the tray program Halvane.exe under Wine in a program folder of its
# own, with the simulated phone of tools/scenarios/one-phone.ini (its modem answered by the simulated
# modem on a real Wine COM port, scripts/with-simmodem.sh). A loopback peer (tools/httpreply) answers
# the routing table's addresses and the recorder (tools/recorder) stands in for the default browser.
# It waits for the phone to be read and its landing page opened, opens the tray menu, saves a
# screenshot of the Xvfb screen to the build folder, ends the program over its pipe as the launcher
# service does, and shows what the program did: the phone as read, the landing address the browser
# received, its log, the tray trace and the phone library's core log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export HALVANE_BUILD
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
scenario="$(realpath "${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
program="$work/program"
mkdir -p "$program"
cp -r "$HALVANE_BUILD/halvane/." "$program/"
cp "$HALVANE_ROOT/tools/scenarios/RoutingTable.xml" "$program/"
sed -i 's/^Level=.*/Level=0x0f/' "$program/QTK.ini"
printf '[General Option]\r\nLogLevel=2\r\nFirstTimeStartup=0\r\n' >"$program/Halvane.ini"
export HALVANE_RUN_SCENARIO="$scenario" HALVANE_RUN_WORK="$work" HALVANE_RUN_SCREENSHOT="$HALVANE_BUILD/halvane-screen.png"
export HALVANE_SIMMODEM_EXE="$HALVANE_BUILD/tools/simmodem.exe"
# Inside the bench: the scenario's modem port ("com = ..." lines) becomes the bench's port, and Wine
# sees the Unix root as drive Z:.
"$HALVANE_ROOT/scripts/wine-session.sh" bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_RUN_COM -- bash -c '
  set -u
  trayctl="wine $HALVANE_BUILD/tools/trayctl.exe"
  sed -E "s/^(com[[:space:]]*=[[:space:]]*).*/\1$HALVANE_RUN_COM/" "$HALVANE_RUN_SCENARIO" >"$HALVANE_RUN_WORK/scenario.ini"
  export HALVANE_DEVICE_SCENARIO="Z:$HALVANE_RUN_WORK/scenario.ini"
  export HALVANE_TRAY_TRACE="Z:$HALVANE_RUN_WORK/tray-trace.txt"
  echo "simulated modem on $HALVANE_RUN_COM"
  # The routing table'"'"'s server on loopback, for as long as this run may take.
  wine "$HALVANE_BUILD/tools/httpreply.exe" --port-file "Z:$HALVANE_RUN_WORK/http-port" \
    --requests "Z:$HALVANE_RUN_WORK/http-requests.txt" --lifetime 180 </dev/null >/dev/null 2>&1 &
  httpreply=$!
  for _ in $(seq 100); do [ -s "$HALVANE_RUN_WORK/http-port" ] && break; sleep 0.1; done
  http_port="$(tr -d "\r\n" <"$HALVANE_RUN_WORK/http-port" 2>/dev/null || true)"
  [ -n "$http_port" ] || { echo "httpreply did not start" >&2; exit 1; }
  sed -i "s#127.0.0.1:9/#127.0.0.1:$http_port/#g" "$HALVANE_RUN_WORK/program/RoutingTable.xml"
  # The recorder is the default browser while Halvane.exe runs.
  choice="HKCU\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice"
  browser="HKLM\\SOFTWARE\\Classes\\HalvaneRunBrowser"
  wine reg add "$choice" /v Progid /d HalvaneRunBrowser /f >/dev/null 2>&1
  wine reg add "$browser\\shell\\open\\command" /ve /d "\"Z:$HALVANE_BUILD/tools/recorder.exe\" \"%1\"" /f >/dev/null 2>&1
  trap "wine reg delete \"$choice\" /f >/dev/null 2>&1; wine reg delete \"$browser\" /f >/dev/null 2>&1; kill $httpreply 2>/dev/null" EXIT
  export HALVANE_RECORDER_FILE="Z:$HALVANE_RUN_WORK/browser.txt"
  cd "$HALVANE_RUN_WORK/program"
  wine ./Halvane.exe </dev/null >"$HALVANE_RUN_WORK/halvane.out" 2>&1 &
  halvane=$!
  $trayctl wait 60000 || { echo "Halvane.exe did not come up" >&2; exit 1; }
  # The phone arrives, is read (with the exchange'"'"'s own pauses) and its page is opened.
  for _ in $(seq 600); do [ -s "$HALVANE_RUN_WORK/browser.txt" ] && break; sleep 0.1; done
  $trayctl menu && sleep 1
  xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$HALVANE_RUN_SCREENSHOT"
  $trayctl close-menu || true
  $trayctl disconnect 10000
  for _ in $(seq 150); do kill -0 "$halvane" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$halvane" 2>/dev/null; then echo "Halvane.exe did not end" >&2; exit 1; fi
  wait "$halvane" || true
  echo; echo "== the phone as read"
  grep -E "\] (IMEI|SW Version|PID|VID|Carrier ID / Name|Phone number|Phone Model|Phone Flex) ?:" HalvaneLog.txt || true
  echo; echo "== the landing address the browser received (its command line)"
  cat "$HALVANE_RUN_WORK/browser.txt" 2>/dev/null || echo "(nothing was opened)"
  echo; echo "== HalvaneLog.txt"; grep -v "XML node selecting failed" HalvaneLog.txt
  echo; echo "== tray trace"; cat "$HALVANE_RUN_WORK/tray-trace.txt"
  echo; echo "== phone library core log (arrivals and the end)"
  grep -hE "Arrival|Removal|AdoptSession|hMDM|Uninitialize|Terminate" ./*QTK_Lib.log | tail -25 || true
  echo; echo "screenshot of the Xvfb screen: $HALVANE_RUN_SCREENSHOT"'
