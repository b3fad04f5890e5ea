#!/usr/bin/env bash
# Checks the sources' format, the library's public headers, the folders' include rules and the tests' README, builds everything and runs every test program under Wine, inside one Xvfb display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$HALVANE_ROOT/scripts/setup.sh"
"$HALVANE_ROOT/scripts/check-format.sh"
"$HALVANE_ROOT/scripts/check-public-headers.sh"
"$HALVANE_ROOT/scripts/check-layers.sh"
"$HALVANE_ROOT/scripts/check-tests-readme.sh"
"$HALVANE_ROOT/scripts/build.sh"
"$HALVANE_ROOT/scripts/prefix.sh"
# Wine 8.0's server aborts now and then under load (an assertion of its own), and every program it
# serves then fails or hangs: once, and only then, the programs that did not pass run again in a new
# session. A program's own failure fails both runs.
ended="$(mktemp)"
trap 'rm -f "$ended"' EXIT
run_tests() {
  : >"$ended"
  HALVANE_SERVER_ENDED_FILE="$ended" "$HALVANE_ROOT/scripts/wine-session.sh" \
    ctest --test-dir "$HALVANE_BUILD" --output-on-failure -j "${HALVANE_TEST_JOBS:-$(nproc)}" --timeout 300 "$@"
}
set +e
run_tests
rc=$?
if [ "$rc" -ne 0 ] && [ -s "$ended" ]; then
  echo "test.sh: the Wine server ended during the run ($(cat "$ended")); the programs that did not pass run once more in a new session" >&2
  run_tests --rerun-failed
  rc=$?
fi
exit $rc
