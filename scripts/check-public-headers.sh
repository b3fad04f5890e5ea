#!/usr/bin/env bash
# Fails when a header of the phone library's public face (phonelib/api/) does not compile on its own,
# warning-free, or pulls in a project header other than the public set and the string and array classes
# its declarations use.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$HALVANE_ROOT"
cxx="${HALVANE_CXX:-x86_64-w64-mingw32-g++-posix}"
flags=(-std=c++20 -Wall -Wextra -Werror -Wno-missing-field-initializers -I. -DWIN32_LEAN_AND_MEAN -DNOMINMAX
  -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DSTRICT -x c++)
allowed='^(phonelib/api/[^/]*\.h|platform/afx/AfxString\.h|platform/afx/AfxColl\.h)$'
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/command.sh"
command_layer
# One compiler run per header, all at once; -H names every header it opens, one dot per nesting level.
for header in phonelib/api/*.h; do
  out="$tmp/$(basename "$header")"
  (rc=0; "$cxx" "${flags[@]}" -fsyntax-only -H - <<<"#include \"$header\"" >/dev/null 2>"$out.log" || rc=$?
    echo "$rc" >"$out.rc") &
done
wait
failed=0
for header in phonelib/api/*.h; do
  out="$tmp/$(basename "$header")"
  if [ "$(cat "$out.rc")" -ne 0 ]; then
    echo "check-public-headers: $header does not compile on its own:" >&2
    grep -v '^\.\|^Multiple include guards\|^/' "$out.log" >&2 || true
    failed=1
    continue
  fi
  for dep in $(sed -n 's#^\.\+ \(\./\)\?\([^/].*\)$#\2#p' "$out.log" | sort -u); do
    [[ "$dep" =~ $allowed ]] || {
      echo "check-public-headers: $header pulls in $dep, which is not public" >&2
      failed=1
    }
  done
done
[ "$failed" -eq 0 ] && echo "check-public-headers: every public header compiles alone and pulls in only public headers"
exit "$failed"
