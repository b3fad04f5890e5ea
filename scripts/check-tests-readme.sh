#!/usr/bin/env bash
# Compares the files that tests/README.md lists ("- `path`: ...", one a line) with the files git holds
# under tests/; prints each difference and fails when there is one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
listed="$(sed -n 's/^- `\([^`]*\)`:.*/tests\/\1/p' tests/README.md | sort)"
held="$(git ls-files tests | grep -vx 'tests/README.md' | sort)"
missing="$(comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$held"))"
stale="$(comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$held"))"
[ -z "$missing" ] || printf 'not in tests/README.md: %s\n' $missing
[ -z "$stale" ] || printf 'listed but not in git: %s\n' $stale
twice="$(printf '%s\n' "$listed" | uniq -d)"
[ -z "$twice" ] || printf 'listed twice: %s\n' $twice
[ -z "$missing$stale$twice" ]
