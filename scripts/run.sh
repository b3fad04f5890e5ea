#!/usr/bin/env bash
# The main job: builds, then runs the tray program Halvane.exe under Wine in a program folder of its
# own, with the simulated phone of tools/scenarios/one-phone.ini (its modem answered by the simulated
# modem on a real Wine COM port, scripts/with-simmodem.sh). Every address the program uses points at a
# loopback peer: the page server (tools/httpreply) serves the routing table's version file, a newer
# table and the landing pages, and answers the connection test; the SOAP peer (tools/srppeer) and the
# local web-service peer (tools/webservicepeer) answer "no update"; the recorder (tools/recorder) stands
# in for the default browser. It waits for the routing table to be checked, the phone to be read, its
# landing page opened and the update check answered, shows the About box and the tray menu and saves a
# screenshot of the Xvfb screen to the build folder, ends the program over its pipe as the launcher
# service does, and shows what the program did: the phone as read, the landing address the browser
# received, the peers' requests, its log, the tray trace and the phone library's core log.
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
# The local web-service program is the peer; what it answers is set once its port is known.
mkdir -p "$program/webservice"
cp "$HALVANE_BUILD/tools/webservicepeer.exe" "$program/webservice/Tbvw.exe"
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
  # The page server on loopback, for as long as this run may take: the version file names a newer
  # table, which it serves too.
  mkdir -p "$HALVANE_RUN_WORK/pages"
  wine "$HALVANE_BUILD/tools/httpreply.exe" --port-file "Z:$HALVANE_RUN_WORK/http-port" --root "Z:$HALVANE_RUN_WORK/pages" \
    --requests "Z:$HALVANE_RUN_WORK/http-requests.txt" --lifetime 180 </dev/null >/dev/null 2>&1 &
  httpreply=$!
  # The SOAP peer answers both update requests with no download.
  printf "[05]\nfungrp=04\nopcode=55\nstatus=00\nmessage=05\nparams=DeviceDriverVersion_URL=;v=9\n[08]\nfungrp=04\nopcode=56\nstatus=00\nmessage=05\nparams=ConsumerClienturl=;v=9\n" \
    >"$HALVANE_RUN_WORK/srp-script.ini"
  wine "$HALVANE_BUILD/tools/srppeer.exe" --ready "Z:$HALVANE_RUN_WORK/srp-port" --script "Z:$HALVANE_RUN_WORK/srp-script.ini" \
    --record "Z:$HALVANE_RUN_WORK/srp-requests.txt" --lifetime 180000 </dev/null >/dev/null 2>&1 &
  srppeer=$!
  for _ in $(seq 100); do [ -s "$HALVANE_RUN_WORK/http-port" ] && [ -s "$HALVANE_RUN_WORK/srp-port" ] && break; sleep 0.1; done
  http_port="$(tr -d "\r\n" <"$HALVANE_RUN_WORK/http-port" 2>/dev/null || true)"
  srp_port="$(tr -d "\r\n" <"$HALVANE_RUN_WORK/srp-port" 2>/dev/null || true)"
  [ -n "$http_port" ] || { echo "httpreply did not start" >&2; exit 1; }
  [ -n "$srp_port" ] || { echo "srppeer did not start" >&2; exit 1; }
  pages="http://127.0.0.1:$http_port"
  table="$HALVANE_RUN_WORK/program/RoutingTable.xml"
  sed -i "s#127.0.0.1:9/#127.0.0.1:$http_port/#g" "$table"
  sed "s#<ROUTING_TABLE_VERSION>1<#<ROUTING_TABLE_VERSION>2<#" "$table" >"$HALVANE_RUN_WORK/pages/RoutingTable.xml"
  printf "[Routing Table]\r\nVersion=2\r\nDownloadUrl=%s/RoutingTable.xml\r\n" "$pages" >"$HALVANE_RUN_WORK/pages/RtVersion.ini"
  # A loopback port nobody holds for the web-service peer, which the program starts itself.
  ws_port="$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")"
  printf "[peer]\r\nport=%s\r\nreply=M;FALSE;none;FALSE;0\r\nlifetime=60000\r\n" "$ws_port" \
    >"$HALVANE_RUN_WORK/program/webservice/peer.ini"
  # The update check runs at start-up: the connection test opens the version file, the SOAP service is
  # the peer (its address under the product key, as an installation writes it).
  printf "[General Option]\r\nLogLevel=2\r\nFirstTimeStartup=0\r\n[Update]\r\nConnectionTestUrl=%s/RtVersion.ini\r\nLocalServicePort=%s\r\nKzumFirstCheckDelay=3000\r\n" \
    "$pages" "$ws_port" >"$HALVANE_RUN_WORK/program/Halvane.ini"
  product="HKLM\\SOFTWARE\\Corvalin\\Halvane"
  wine reg add "$product" /v EndPointURL /d "http://127.0.0.1:$srp_port/srp" /f >/dev/null 2>&1
  # The recorder is the default browser while Halvane.exe runs.
  choice="HKCU\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice"
  browser="HKLM\\SOFTWARE\\Classes\\HalvaneRunBrowser"
  wine reg add "$choice" /v Progid /d HalvaneRunBrowser /f >/dev/null 2>&1
  wine reg add "$browser\\shell\\open\\command" /ve /d "\"Z:$HALVANE_BUILD/tools/recorder.exe\" \"%1\"" /f >/dev/null 2>&1
  trap "wine reg delete \"$choice\" /f >/dev/null 2>&1; wine reg delete \"$browser\" /f >/dev/null 2>&1; wine reg delete \"$product\" /v EndPointURL /f >/dev/null 2>&1; kill $httpreply $srppeer 2>/dev/null" EXIT
  export HALVANE_RECORDER_FILE="Z:$HALVANE_RUN_WORK/browser.txt"
  cd "$HALVANE_RUN_WORK/program"
  wine ./Halvane.exe </dev/null >"$HALVANE_RUN_WORK/halvane.out" 2>&1 &
  halvane=$!
  $trayctl wait 60000 || { echo "Halvane.exe did not come up" >&2; exit 1; }
  # The phone arrives, is read (with the exchange'"'"'s own pauses) and its page is opened.
  for _ in $(seq 600); do [ -s "$HALVANE_RUN_WORK/browser.txt" ] && break; sleep 0.1; done
  # The update check that started with the program is answered.
  for _ in $(seq 300); do grep -q "No update from the server" HalvaneLog.txt 2>/dev/null && break; sleep 0.1; done
  # What a user looks at: the About box beside the tray menu, the icon in the notification area.
  $trayctl about && sleep 1
  $trayctl menu && sleep 1
  xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$HALVANE_RUN_SCREENSHOT"
  $trayctl close-menu || true
  $trayctl close-about || true
  $trayctl disconnect 10000
  for _ in $(seq 150); do kill -0 "$halvane" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$halvane" 2>/dev/null; then echo "Halvane.exe did not end" >&2; exit 1; fi
  wait "$halvane" || true
  echo; echo "== the road"
  grep -E "routing table version|Download version file|Download routing table|routing table is updated|phone data collection|Launch|AUTO UPDATE\] (No update|Network|To Install|Downloading)|\[SRP\]|\[KZUM\]|EndDialog is called" HalvaneLog.txt || true
  echo; echo "== what the loopback peers were asked"
  cat "$HALVANE_RUN_WORK/http-requests.txt" "$HALVANE_RUN_WORK/srp-requests.txt" "$HALVANE_RUN_WORK/program/webservice/record.txt" 2>/dev/null || true
  echo; echo "== the phone as read"
  grep -E "\] (IMEI|SW Version|PID|VID|Carrier ID / Name|Phone number|Phone Model|Phone Flex) ?:" HalvaneLog.txt || true
  echo; echo "== the landing address the browser received (its command line)"
  cat "$HALVANE_RUN_WORK/browser.txt" 2>/dev/null || echo "(nothing was opened)"
  echo; echo "== HalvaneLog.txt"; grep -v "XML node selecting failed" HalvaneLog.txt
  echo; echo "== tray trace"; cat "$HALVANE_RUN_WORK/tray-trace.txt"
  echo; echo "== phone library core log (arrivals and the end)"
  grep -hE "Arrival|Removal|AdoptSession|hMDM|Uninitialize|Terminate" ./*QTK_Lib.log | tail -25 || true
  echo; echo "screenshot of the Xvfb screen: $HALVANE_RUN_SCREENSHOT"'
