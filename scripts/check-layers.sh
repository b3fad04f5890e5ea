#!/usr/bin/env bash
# Fails when a source file includes a project header that its folder's README rules out:
#   tray/          includes only tray/ (its own files), platform/ and the resource ids of resources/tray/
#   tray/phone/    of the tray program's folders includes only tray/ and tray/phone/: never tray/program/
#                  or update/
#   tray/program/  is included by nothing outside it except the tests
#   update/KzumServiceDlg.h, the update manager, is included only by update/'s sources and the tests: the
#                  tray program reaches it through update/MainDialogUpdates.h, whose headers never name it
#   the programs (tray/, update/, service/, install/) include the phone library only through phonelib/api/
# Each include is judged by the project file it resolves to, as the compiler finds it ("..", "./" and
# <...> included), not by its text.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# "file:header" per line, the header as the path of the project file it resolves to: a quoted include
# from the includer's folder first, then (as an <...> one) from the root, the project's include path.
# Headers of no project file (the system's, generated ones) are left out.
includes="$(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.c' |
  xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' |
  python3 -c '
import os, sys
for line in sys.stdin:
    name, _, directive = line.rstrip("\n").partition(":")
    text = directive.split("include", 1)[1].strip()
    close = {"\"": "\"", "<": ">"}.get(text[:1])
    if not close or close not in text[1:]:
        continue
    header = text[1:text.index(close, 1)]
    bases = [os.path.dirname(name), ""] if close == "\"" else [""]
    for base in bases:
        path = os.path.normpath(os.path.join(base, header))
        if not path.startswith("..") and os.path.isfile(path):
            print(name + ":" + path.replace(os.sep, "/"))
            break
')"

failed=0
# refuse RULE FILES HEADERS [ALLOWED [OTHER_FILES]]: an include by a file matching FILES (and not
# OTHER_FILES) of a header matching HEADERS (and not ALLOWED) breaks RULE. Extended regular expressions.
refuse() {
  local rule="$1" files="$2" headers="$3" allowed="${4:-^$}" others="${5:-^$}" line
  while IFS= read -r line; do
    echo "check-layers: ${line%%:*} includes ${line#*:}, but $rule" >&2
    failed=1
  done < <(printf '%s\n' "$includes" |
    awk -F: -v f="$files" -v o="$others" -v h="$headers" -v a="$allowed" '$1 ~ f && $1 !~ o && $2 ~ h && $2 !~ a')
}

refuse "tray/ includes only tray/, platform/ and resources/tray/" '^tray/[^/]*$' '.' \
  '^(tray/[^/]*|platform/.*|resources/tray/[^/]*)$'
refuse "tray/phone/ never includes tray/program/ or update/" '^tray/phone/' '^(tray/program|update)/'
refuse "nothing outside tray/program/ but the tests includes its files" '.' '^tray/program/' '^$' \
  '^(tray/program|tests)/'
refuse "only update/'s sources and the tests include the update manager (the tray program reaches it through update/MainDialogUpdates.h)" \
  '.' '^update/KzumServiceDlg\.h$' '^$' '^(update/[^/]*\.cpp|tests/.*)$'
refuse "the programs include the phone library only through phonelib/api/" '^(tray|update|service|install)/' \
  '^phonelib/' '^phonelib/api/'

[ "$failed" -eq 0 ] && echo "check-layers: every include keeps to the folders' rules"
exit "$failed"
