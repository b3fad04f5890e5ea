#!/usr/bin/env bash
# Configures the build folder for the mingw-w64 cross compiler when it is new or its options or
# toolchain changed (build.sh and test.sh run it first).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
toolchain="$HALVANE_ROOT/cmake/mingw-w64-x86_64.cmake"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain")
# The build files regenerate themselves when a CMakeLists.txt changes; only a new build folder, other
# options or another toolchain need a configure run. The stamp is written after a configure succeeded.
stamp="$HALVANE_BUILD/configure.stamp"
wanted="$(printf '%s\n' "${options[@]}"; sha256sum <"$toolchain")"
if [ ! -f "$HALVANE_BUILD/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  rm -f "$stamp"
  echo "configure.sh: configuring ${HALVANE_BUILD#"$PWD"/} for the cross compiler (a minute or two on a busy machine)" >&2
  cmake -S "$HALVANE_ROOT" -B "$HALVANE_BUILD" "${options[@]}" >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi
