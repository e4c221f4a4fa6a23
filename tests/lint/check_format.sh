#!/usr/bin/env bash
# check_format.sh SOURCE: every C and C++ file git tracks is as .clang-format
# lays it out; each one that is not is named, with clang-format's first
# complaint. `clang-format -i FILE` mends it.
set -uo pipefail
cd "$1" || exit 1
files=$(git ls-files '*.c' '*.cpp' '*.h')
[ -n "$files" ] || { echo "no sources found (not a git checkout?)"; exit 1; }
unformatted=0
for file in $files; do
  if ! complaint=$(clang-format --dry-run -Werror "$file" 2>&1); then
    echo "$file: $(head -n 1 <<<"$complaint")"
    unformatted=$((unformatted + 1))
  fi
done
echo "clang-format: $(wc -w <<<"$files") files, $unformatted not formatted"
[ "$unformatted" = 0 ]
