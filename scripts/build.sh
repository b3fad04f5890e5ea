#!/usr/bin/env bash
# Configures and builds every program and test with the mingw-w64 cross compiler.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$HALVANE_ROOT/scripts/setup.sh"
cmake -S "$HALVANE_ROOT" -B "$HALVANE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$HALVANE_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$HALVANE_BUILD" -j "$(nproc)"
