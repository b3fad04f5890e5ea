# Shared settings for the build and Wine scripts; sourced, not run.
HALVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
HALVANE_BUILD="${HALVANE_BUILD:-$HALVANE_ROOT/build}"
export WINEPREFIX="${WINEPREFIX:-$HALVANE_BUILD/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts in a headless prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
