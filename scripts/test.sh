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
exec "$HALVANE_ROOT/scripts/wine-session.sh" \
  ctest --test-dir "$HALVANE_BUILD" --output-on-failure -j "${HALVANE_TEST_JOBS:-$(nproc)}" --timeout 300
