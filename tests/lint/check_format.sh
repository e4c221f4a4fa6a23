#!/usr/bin/env bash
# check_format.sh SOURCE: every C and C++ file git tracks is as .clang-format
# lays it out; each place that is not is named. `clang-format -i FILE` mends
# a file. One clang-format for all the files: a process a file took a minute.
set -uo pipefail
cd "$1" || exit 1
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "no sources found (not a git checkout?)"; exit 1; }
status=0
complaints=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || status=$?
unformatted=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error: code should be clang-formatted' <<<"$complaints" |
  cut -d: -f1 | sort -u)
[ -z "$unformatted" ] || sed 's/^/not formatted: /' <<<"$unformatted"
[ "$status" = 0 ] || [ -n "$unformatted" ] || echo "$complaints" # clang-format itself failed
echo "clang-format: ${#files[@]} files, $(grep -c . <<<"$unformatted") not formatted"
[ "$status" = 0 ] && [ -z "$unformatted" ]
