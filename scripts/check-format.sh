#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what the committed .clang-format makes of it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$HALVANE_ROOT"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.cpp' '*.h' '*.c'; }
else
  list() { find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0; }
fi
bad="$(list | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run 2>&1 | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)"
if [ -n "$bad" ]; then
  echo "check-format: these files differ from .clang-format (run: clang-format -i FILE):" >&2
  printf '  %s\n' $bad >&2
  exit 1
fi
echo "check-format: every C and C++ file follows .clang-format"
