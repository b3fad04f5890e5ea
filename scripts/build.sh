#!/usr/bin/env bash
# Configures (only when needed) and builds with the mingw-w64 cross compiler: the given targets, or every
# program and test. Usage: build.sh [TARGET...]; HALVANE_BUILD_JOBS compiler jobs at once (the number
# of processors by default).
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$HALVANE_ROOT/scripts/command.sh"
jobs="${HALVANE_BUILD_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "build.sh: HALVANE_BUILD_JOBS is \"$jobs\", not a number of compiler jobs" >&2; exit 2; }
# One build at a time in the build folder (run.sh, test.sh and service.sh build in it).
command_begin build.sh "$HALVANE_BUILD/build.lock" "the build folder ${HALVANE_BUILD#"$PWD"/}"
command_stage set-up
command_step "$HALVANE_ROOT/scripts/setup.sh"
command_stage configure
command_step "$HALVANE_ROOT/scripts/configure.sh"
command_stage build
targets=()
if [ $# -gt 0 ]; then
  # Make's own answer to a wrong name comes after the configure and names no way out.
  known="$(cmake --build "$HALVANE_BUILD" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')"
  unknown=()
  for target in "$@"; do
    grep -qxF -- "$target" <<<"$known" || unknown+=("\"$target\"")
    targets+=(--target "$target")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "build.sh: no such target: $(printf '%s\n' "${unknown[@]}" | paste -s -d ',' | sed 's/,/, /g') (cmake --build ${HALVANE_BUILD#"$PWD"/} --target help lists them)" >&2
    exit 2
  fi
fi
command_step cmake --build "$HALVANE_BUILD" -j "$jobs" ${targets[@]+"${targets[@]}"}
