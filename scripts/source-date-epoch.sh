#!/usr/bin/env bash
# Prints the time the packages say they were made, in seconds since 1970,
# for SOURCE_DATE_EPOCH: the value from the environment when set; else the
# last commit's time in a git checkout of this tree; else (sources from an
# archive) the date of the newest entry of packaging/changelog, as Debian
# takes it from a package's changelog. The same sources give the same time,
# and with it the same archive dates.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
# (Only this tree's own repository: not one it happens to be unpacked in.)
elif [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
  git log -1 --format=%ct
else
  date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s
fi
