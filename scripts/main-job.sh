# The main job's set-up inside a Wine session, shared by scripts/run.sh and scripts/bench.sh; sourced.
#
#   main_job_start WORK    makes WORK/program (Halvane.exe from the build with the main job's routing
#                          table) and points every address it uses at a loopback peer: the page server
#                          (tools/httpreply, WORK/pages) serves the routing table's version file, a newer
#                          table and the landing pages, and answers the connection test; the SOAP peer
#                          (tools/srppeer) and the local web-service peer (tools/webservicepeer) answer
#                          "no update"; the recorder (tools/recorder) is the default browser.
#                          The .NET Framework 2.0 counts as installed, so a newly registered phone is
#                          checked with the local web service at once.
#   main_job_stop          ends the peers and takes the settings out of the prefix again.
#   main_job_requests      what the loopback peers were asked.
#   main_job_device_list   the registered-device list the program wrote, unscrambled, field by field.
#
# After main_job_start: MAIN_JOB_PROGRAM (the program folder), MAIN_JOB_PAGES (the page server's base
# address). Every peer ends by itself after its lifetime as well.

main_job_start() {
  local work="$1" tools="$HALVANE_BUILD/tools"
  MAIN_JOB_WORK="$work"
  MAIN_JOB_PROGRAM="$work/program"
  mkdir -p "$MAIN_JOB_PROGRAM/webservice" "$work/pages"
  cp -r "$HALVANE_BUILD/halvane/." "$MAIN_JOB_PROGRAM/"
  cp "$HALVANE_ROOT/tools/scenarios/RoutingTable.xml" "$MAIN_JOB_PROGRAM/"
  sed -i 's/^Level=.*/Level=0x0f/' "$MAIN_JOB_PROGRAM/QTK.ini"
  cp "$tools/webservicepeer.exe" "$MAIN_JOB_PROGRAM/webservice/Tbvw.exe"
  wine "$tools/httpreply.exe" --port-file "Z:$work/http-port" --root "Z:$work/pages" \
    --requests "Z:$work/http-requests.txt" --lifetime 600 </dev/null >/dev/null 2>&1 &
  MAIN_JOB_HTTPREPLY=$!
  # The SOAP peer answers both update requests with no download.
  printf '[05]\nfungrp=04\nopcode=55\nstatus=00\nmessage=05\nparams=DeviceDriverVersion_URL=;v=9\n[08]\nfungrp=04\nopcode=56\nstatus=00\nmessage=05\nparams=ConsumerClienturl=;v=9\n' \
    >"$work/srp-script.ini"
  wine "$tools/srppeer.exe" --ready "Z:$work/srp-port" --script "Z:$work/srp-script.ini" \
    --record "Z:$work/srp-requests.txt" --lifetime 600000 </dev/null >/dev/null 2>&1 &
  MAIN_JOB_SRPPEER=$!
  for _ in $(seq 100); do [ -s "$work/http-port" ] && [ -s "$work/srp-port" ] && break; sleep 0.1; done
  local http_port srp_port ws_port
  http_port="$(tr -d '\r\n' <"$work/http-port" 2>/dev/null || true)"
  srp_port="$(tr -d '\r\n' <"$work/srp-port" 2>/dev/null || true)"
  [ -n "$http_port" ] || { echo "httpreply did not start" >&2; return 1; }
  [ -n "$srp_port" ] || { echo "srppeer did not start" >&2; return 1; }
  MAIN_JOB_PAGES="http://127.0.0.1:$http_port"
  # The table's addresses are the page server's; the version file it serves names a newer table.
  local table="$MAIN_JOB_PROGRAM/RoutingTable.xml"
  sed -i "s#127.0.0.1:9/#127.0.0.1:$http_port/#g" "$table"
  sed 's#<ROUTING_TABLE_VERSION>1<#<ROUTING_TABLE_VERSION>2<#' "$table" >"$work/pages/RoutingTable.xml"
  printf '[Routing Table]\r\nVersion=2\r\nDownloadUrl=%s/RoutingTable.xml\r\n' "$MAIN_JOB_PAGES" >"$work/pages/RtVersion.ini"
  # A loopback port nobody holds for the web-service peer, which the program starts itself.
  ws_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  printf '[peer]\r\nport=%s\r\nreply=M;FALSE;none;FALSE;0\r\nlifetime=60000\r\n' "$ws_port" \
    >"$MAIN_JOB_PROGRAM/webservice/peer.ini"
  # The connection test opens the version file; the device check runs soon after the start.
  printf '[General Option]\r\nLogLevel=2\r\nFirstTimeStartup=0\r\n[Update]\r\nConnectionTestUrl=%s/RtVersion.ini\r\nLocalServicePort=%s\r\nKzumFirstCheckDelay=3000\r\n' \
    "$MAIN_JOB_PAGES" "$ws_port" >"$MAIN_JOB_PROGRAM/Halvane.ini"
  # The SOAP service's address and the program's version under the product key, as an installation
  # writes them; the recorder is the default browser.
  MAIN_JOB_PRODUCT='HKLM\SOFTWARE\Corvalin\Halvane'
  MAIN_JOB_CHOICE='HKCU\Software\Microsoft\Windows\Shell\Associations\UrlAssociations\http\UserChoice'
  MAIN_JOB_BROWSER='HKLM\SOFTWARE\Classes\HalvaneRunBrowser'
  local version
  version="$(sed -n 's/^#define HALVANE_VERSION_TEXT "\(.*\)"/\1/p' "$HALVANE_ROOT/resources/tray/HalvaneVersion.rc")"
  main_job_reg add "$MAIN_JOB_PRODUCT" /v EndPointURL /d "http://127.0.0.1:$srp_port/srp" /f
  main_job_reg add "$MAIN_JOB_PRODUCT" /v Version /d "$version" /f
  main_job_reg add "$MAIN_JOB_CHOICE" /v Progid /d HalvaneRunBrowser /f
  main_job_reg add "$MAIN_JOB_BROWSER\\shell\\open\\command" /ve /d "\"Z:$tools/recorder.exe\" \"%1\"" /f
  MAIN_JOB_DOTNET='HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v2.0.50727'
  main_job_reg add "$MAIN_JOB_DOTNET" /v Install /t REG_DWORD /d 1 /f
}

# wine reg ARG...: what it says is shown only when it fails. A file, not a pipe: a program it starts
# may hold its streams past its end.
main_job_reg() {
  local said="$MAIN_JOB_WORK/reg.txt" rc=0
  wine reg "$@" </dev/null >"$said" 2>&1 || rc=$?
  [ "$rc" != 0 ] || return 0
  echo "main-job: wine reg $1 $2 failed (exit code $rc): $(tr -d '\r' <"$said" | tail -n 2 | paste -s -d ' ')" >&2
  return "$rc"
}

# Only what main_job_start got as far as setting up: it may have stopped on its way.
main_job_stop() {
  [ -z "${MAIN_JOB_CHOICE:-}" ] || wine reg delete "$MAIN_JOB_CHOICE" /f >/dev/null 2>&1 || true
  [ -z "${MAIN_JOB_BROWSER:-}" ] || wine reg delete "$MAIN_JOB_BROWSER" /f >/dev/null 2>&1 || true
  if [ -n "${MAIN_JOB_PRODUCT:-}" ]; then
    wine reg delete "$MAIN_JOB_PRODUCT" /v EndPointURL /f >/dev/null 2>&1 || true
    wine reg delete "$MAIN_JOB_PRODUCT" /v Version /f >/dev/null 2>&1 || true
  fi
  [ -z "${MAIN_JOB_DOTNET:-}" ] || wine reg delete "$MAIN_JOB_DOTNET" /v Install /f >/dev/null 2>&1 || true
  local peers=(${MAIN_JOB_HTTPREPLY:-} ${MAIN_JOB_SRPPEER:-})
  [ ${#peers[@]} -eq 0 ] && return 0
  kill "${peers[@]}" 2>/dev/null || true
  wait "${peers[@]}" 2>/dev/null || true
}

# What the loopback peers were asked.
main_job_requests() {
  cat "$MAIN_JOB_WORK/http-requests.txt" "$MAIN_JOB_WORK/srp-requests.txt" \
    "$MAIN_JOB_PROGRAM/webservice/record.txt" 2>/dev/null || true
}

# RegisteredDevcieList.txt: one line per phone, each line's bytes exchanged pairwise from both ends (every
# even position of the first half with its mirror), 24 values each ended by ';'.
main_job_device_list() {
  python3 - "$MAIN_JOB_PROGRAM/RegisteredDevcieList.txt" <<'PY'
import sys
names = ["serial_num", "nick_name", "serial_type", "model_name", "BP_Flex", "BP_Software", "AP_Version",
         "AP_Setup", "AP_Securitysetup", "AP_Resource", "AP_Logo", "AP_Rofs", "AP_Rofs2", "AP_Flex",
         "Bootloader", "Langpack", "Kjava", "PRI", "Warranty_status", "Update_status", "reg_date",
         "lastpasscheck_date", "nextremind_date", "remind_cnt"]
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    print("(no device list file)")
    sys.exit(0)
lines = data.split(b"\r\n")[:-1]
print("%d record(s)" % len(lines))
for number, line in enumerate(lines, 1):
    b = bytearray(line)
    n = len(b)
    for i in range(0, n // 2, 2):
        b[i], b[n - 1 - i] = b[n - 1 - i], b[i]
    values = b.decode("latin-1").split(";")
    print("record %d:" % number)
    for name, value in zip(names, values):
        print("  %-18s %s" % (name, value))
PY
}
