#!/usr/bin/env bash
# The main job: builds, then runs the tray program Halvane.exe under Wine in a program folder of its
# own, with the simulated phone of a scenario file (tools/scenarios/one-phone.ini by default; its modem
# answered by the simulated modem on a real Wine COM port, scripts/with-simmodem.sh) and every address
# it uses pointed at a loopback peer (scripts/main-job.sh). It waits for the routing table to be
# checked, the phone to be read, its landing page opened and the update check answered; then the phone
# leaves and the composite Android phone of tools/scenarios/android-phone.ini comes, and it waits for
# that phone's registration and its check with the local web service. It shows the About box and the
# tray menu and saves a screenshot of the Xvfb screen to the build folder, ends the program over its
# pipe as the launcher service does, and shows what the program did: the road's log lines, what the
# peers were asked, the phone as read, the landing address the browser received, the registered-device
# list, its log, the tray trace and the phone library's core log.
#
#   run.sh [SCENARIO]
#
# A scenario that is not there, or that the simulated device tree's loader refuses, stops the job before
# the session starts (exit code 2); a road that stops short says where and exits 1, and leaves the last
# good screenshot as it was.
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -Eeuo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
export HALVANE_BUILD
trap 'command_stopped $? "${BASH_SOURCE[0]}" "$LINENO"' ERR

# One line as each stage starts: a fresh machine spends minutes in the first three.
stage() {
  command_stage "${1%%:*}"
  echo "run.sh: $*"
}

android="tools/scenarios/android-phone.ini"

# merge_scenario USER OUT [COM QC_COM]: the scenario the program loads, the user's file and then the
# Android phone, each modem port ("com = ..." lines) the bench's port when given. Each part ends in a
# line break, so the user's lines keep their numbers.
merge_scenario() {
  local port='s/^(com[[:space:]]*=[[:space:]]*).*/\1'
  {
    sed -E -e "${3:+$port$3/}" -e '$a\' "$1"
    sed -E -e "${4:+$port$4/}" -e '$a\' "$HALVANE_ROOT/$android"
  } >"$2"
}

# The merged copy read by the loader once, as the program will read it; its refusal is named by the
# file and line it came from. A check whose start Wine lost under load (no answer of the loader's) runs
# once more.
check_scenario() {
  local merged said="" rc=0
  # The loader takes a file of blanks and comments for a tree without devices, where the job would
  # wait a minute for its phone.
  grep -qvE $'^[ \t\r]*([;#].*)?$' "$1" ||
    { echo "run.sh: the scenario $1 is empty: it names no phone (format: platform/simdevice/README.md)" >&2; exit 2; }
  # What the run does in the prefix from here on is taken back at its end, however it ends.
  command_note_prefix
  merged="$(mktemp)"
  command_on_exit 'rm -f "$merged" "$merged.said"'
  merge_scenario "$1" "$merged"
  for _ in 1 2; do
    rc=0
    command_run env -C / -u DISPLAY wine "$HALVANE_BUILD/tools/scenariocheck.exe" "Z:$merged" </dev/null >"$merged.said" 2>&1 || rc=$?
    said="$(cat "$merged.said")"
    command_step wineserver -w
    if [ "$rc" = 0 ] || grep -q "^simulated devices: " <<<"$said"; then break; fi
  done
  rm -f "$merged" "$merged.said"
  trap - EXIT
  [ "$rc" != 0 ] || return 0
  grep -q "^simulated devices: " <<<"$said" ||
    { echo "run.sh: tools/scenariocheck.exe did not answer (exit code $rc): $said" >&2; exit 1; }
  # Paths reach awk through its environment: -v would take a backslash in them for an escape.
  SAID_PREFIX="simulated devices: Z:$merged: " USER_FILE="$1" ANDROID_FILE="$android" \
    USER_LINES="$(sed -e '$a\' "$1" | wc -l)" awk '
    BEGIN { prefix = ENVIRON["SAID_PREFIX"]; user = ENVIRON["USER_FILE"]; android = ENVIRON["ANDROID_FILE"] }
    index($0, prefix) == 1 {
      rest = substr($0, length(prefix) + 1)
      if (match(rest, /^line [0-9]+: /)) {
        n = substr(rest, 6, RLENGTH - 7) + 0
        why = substr(rest, RLENGTH + 1)
        if (n <= ENVIRON["USER_LINES"] + 0) print "simulated devices: " user ": line " n ": " why
        else print "simulated devices: " android ": line " (n - ENVIRON["USER_LINES"]) ": " why
      } else {
        print "simulated devices: " user " (with " android " after it): " rest
      }
      next
    }
    { print }' <<<"${said//$'\r'/}" >&2
  exit 2
}

if [ -z "${HALVANE_RUN_INSIDE:-}" ]; then
  [ $# -le 1 ] || { echo "run.sh: one scenario file at most (usage: run.sh [SCENARIO])" >&2; exit 2; }
  scenario="${1:-$HALVANE_ROOT/tools/scenarios/one-phone.ini}"
  [ -e "$scenario" ] || { echo "run.sh: the scenario $scenario does not exist (usage: run.sh [SCENARIO])" >&2; exit 2; }
  { [ -f "$scenario" ] && [ -r "$scenario" ]; } || { echo "run.sh: the scenario $scenario is not a readable file" >&2; exit 2; }
  # One run at a time in the prefix (and its build): a second one says so and waits.
  command_begin_prefix run.sh
  stage "set-up: the Debian packages the build and Wine need (scripts/setup.sh)"
  command_step "$HALVANE_ROOT/scripts/setup.sh"
  stage "build: Halvane.exe, its language folder, and the tools and peers of the main job (target halvane_main_job)"
  command_step "$HALVANE_ROOT/scripts/build.sh" halvane_main_job
  stage "prefix: the project's Wine prefix in ${WINEPREFIX#"$PWD"/} (made once)"
  command_step "$HALVANE_ROOT/scripts/prefix.sh"
  stage "scenario: $scenario and then $android, as the simulated device tree's loader reads them (tools/scenariocheck)"
  check_scenario "$scenario"
  stage "session: Xvfb, a Wine server and the simulated modem on a Wine COM port"
  export HALVANE_RUN_INSIDE=1
  export HALVANE_RUN_SCENARIO="$(realpath "$scenario")"
  export HALVANE_RUN_SCREENSHOT="$HALVANE_BUILD/halvane-screen.png"
  export HALVANE_SIMMODEM_EXE="$HALVANE_BUILD/tools/simmodem.exe"
  # The phone's identity as the main job reads it: the modem's answers to AT+CGSN, AT+CGMR, AT+GMM,
  # AT+CNUM and AT+MFLEX (its test-command interface goes to the modem session, which cannot open it).
  rc=0
  command_run "$HALVANE_ROOT/scripts/wine-session.sh" bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_RUN_COM \
    imei=351234567890123 version=SIM_R1.0.0 model=SIMPHONE number=5551234567 flex=SIM_FLEX_01 carrier=sim -- \
    bash "$0" || rc=$?
  exit "$rc"
fi

# Inside the session and the bench: a second bench port answers DIAG for the Android phone's Qualcomm
# interface (its serial number and BP flex version as nonvolatile items).
if [ -z "${HALVANE_RUN_QC_COM:-}" ]; then
  exec bash "$HALVANE_ROOT/scripts/with-simmodem.sh" HALVANE_RUN_QC_COM diag=on nv.550=084a09512430325781 \
    nv.10021=414e44525f42505f464c45585f34315f5052495f37 nv.10029=7763646d612f756d7473 -- bash "$0"
fi

# The scenario's modem port becomes the bench's port, the Android phone is added with the second port,
# and Wine sees the Unix root as drive Z:. An interrupt (run.sh's outer part ends every process of the
# run) leaves through the clean-up below, while the session's server and display are still up.
command_layer
source "$HALVANE_ROOT/scripts/main-job.sh"
# The work folder lies in the run's temporary folder, which its supervisor removes once every program
# that may still write there (Halvane.exe, the browser it opened, the peers) has ended: removed here,
# after an interrupt, it would meet files those programs make meanwhile.
work="$(mktemp -d)"
command_on_exit 'main_job_stop'
# What trayctl says on its error stream goes to a file and is named where the road stops short: Wine's
# own answer to a Ctrl-C that reaches a Wine program can print lines that are no word of the run.
trayctl() { wine "$HALVANE_BUILD/tools/trayctl.exe" "$@" 2>>"$work/trayctl.txt"; }
trayctl_said() {
  local line
  line="$(tr -d '\r' 2>/dev/null <"$work/trayctl.txt" | tail -n 1)"
  [ -z "$line" ] || echo " ($line)"
}
echo "simulated modems on $HALVANE_RUN_COM (the phone) and $HALVANE_RUN_QC_COM (the Android phone's DIAG)"
merge_scenario "$HALVANE_RUN_SCENARIO" "$work/scenario.ini" "$HALVANE_RUN_COM" "$HALVANE_RUN_QC_COM"
stage "peers: page server, SOAP peer, local web-service peer and the recorder as the browser (scripts/main-job.sh)"
main_job_start "$work"
export HALVANE_DEVICE_SCENARIO="Z:$work/scenario.ini"
export HALVANE_TRAY_TRACE="Z:$work/tray-trace.txt"
export HALVANE_RECORDER_FILE="Z:$work/browser.txt"
cd "$MAIN_JOB_PROGRAM"
stage "program: Halvane.exe with the simulated phone, until its landing page and update check"
wine ./Halvane.exe </dev/null >"$work/halvane.out" 2>&1 &
halvane=$!
trayctl wait 60000 || { echo "run.sh: Halvane.exe did not come up$(trayctl_said)" >&2; exit 1; }

# reached TENTHS WHAT CHECK...: polls CHECK ten times a second for at most TENTHS tenths of a second.
# The first wait that runs out says what did not happen, and the waits after it are skipped: the road
# goes on to its end and its report.
missed=""
reached() {
  local tenths="$1" what="$2"
  shift 2
  [ -z "$missed" ] || return 0
  for _ in $(seq "$tenths"); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  kill -0 "$halvane" 2>/dev/null || what="$what (Halvane.exe has ended)"
  echo "run.sh: $what" >&2
  missed="$what"
}
logged() { grep -q "$1" HalvaneLog.txt; }
# The phone arrives, is read (with the exchange's own pauses) and its page is opened.
reached 600 "no landing page reached the browser within 60 s" test -s "$work/browser.txt"
# The update check that started with the program is answered.
reached 300 "the update check was not answered (\"No update from the server\") within 30 s" \
  logged "No update from the server"
# Then the phone leaves and the Android phone comes (the scenario's gate): its state machine reads it,
# the update manager registers it and checks it with the local web service at once.
if [ -z "$missed" ]; then
  stage "android: the phone leaves and a composite Android phone comes, until its registration is checked"
  : >android-plug.txt
fi
reached 600 "the Android phone's registration was not checked within 60 s" \
  logged "End of checking SW update for the  new registered device\|Fail to register\|Another checking SW thread"
reached 1 "the Android phone was not registered: $(grep -o -m 1 "Fail to register.*\|Another checking SW thread.*" HalvaneLog.txt 2>/dev/null || true)" \
  logged "End of checking SW update for the  new registered device"
# What a user looks at: the About box beside the tray menu, the icon in the notification area. The
# screenshot replaces the last one only when the whole road ran.
shot=""
if [ -z "$missed" ]; then
  stage "screenshot: the About box and the tray menu open"
  trayctl about && sleep 1 || echo "run.sh: the About box was not asked for$(trayctl_said)" >&2
  trayctl menu && sleep 1 || echo "run.sh: the tray menu was not asked for$(trayctl_said)" >&2
  shot="$HALVANE_RUN_SCREENSHOT.$$.new"
  command_on_exit 'rm -f "$shot"; main_job_stop'
  xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
  trayctl close-menu || true
  trayctl close-about || true
fi
stage "end: Halvane.exe ended over its pipe as the launcher service does"
if kill -0 "$halvane" 2>/dev/null; then trayctl disconnect 10000 || missed="Halvane.exe was not ended over its pipe$(trayctl_said)"; fi
for _ in $(seq 150); do kill -0 "$halvane" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$halvane" 2>/dev/null; then echo "run.sh: Halvane.exe did not end" >&2; exit 1; fi
wait "$halvane" || true
echo; echo "== the road"
grep -E "routing table|Download version file|phone data collection|landing|AUTO UPDATE\] (No update|Network|To Install|Downloading)|\[SRP\] (No Update|STATUS)|\[KZUM\]|Both information|Collecting phone information|Not supported valid KZUM|EndDialog is called" \
  HalvaneLog.txt 2>/dev/null | grep -v "XML node" || true
echo "routing table in the program folder now: version $(sed -n 's#.*<ROUTING_TABLE_VERSION>\([^<]*\)<.*#\1#p' RoutingTable.xml)"
echo; echo "== what the loopback peers were asked"
main_job_requests
echo; echo "== the phone as read"
grep -E "\] (IMEI|SW Version|PID|VID|Carrier ID / Name|Phone number|Phone Model|Phone Flex) ?:" HalvaneLog.txt 2>/dev/null || true
echo; echo "== the landing address the browser received (its command line)"
cat "$work/browser.txt" 2>/dev/null || echo "(nothing was opened)"
echo; echo "== the Android phone's registration: RegisteredDevcieList.txt as the update manager wrote it"
main_job_device_list
echo; echo "== HalvaneLog.txt"; grep -v "XML node selecting failed" HalvaneLog.txt 2>/dev/null || echo "(no log)"
echo; echo "== tray trace"; cat "$work/tray-trace.txt" 2>/dev/null || echo "(no tray trace)"
echo; echo "== phone library core log (arrivals and the end)"
grep -hE "Arrival|Removal|AdoptSession|hMDM|Uninitialize|Terminate" ./*QTK_Lib.log 2>/dev/null | tail -25 || true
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
echo
if [ -z "$missed" ]; then
  mv -f "$shot" "$HALVANE_RUN_SCREENSHOT"
  echo "screenshot of the Xvfb screen: $HALVANE_RUN_SCREENSHOT"
else
  echo "run.sh: the main job stopped short: $missed; $HALVANE_RUN_SCREENSHOT is left as it was" >&2
  exit 1
fi
