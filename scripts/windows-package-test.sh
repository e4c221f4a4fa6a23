#!/usr/bin/env bash
# Checks the Windows zip of a finished Windows build (build-win/, or $1) as
# its users get it, with the Linux build (build/, or $2) for the test
# program: cpack -G ZIP gives tarq-demo-<version>-win64.zip; its files are
# the expected ones, its texts in Windows lines; unpacked into a fresh
# folder, its tarq-demo.exe runs under Wine (readings, Ctrl+C, exit 0) and
# its recorder records a run. Wine's server for the build's prefix must be
# running (scripts/wine-server.sh start). Ends with "zip: N passed, 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
windows=$PWD/${1:-build-win}
linux=$PWD/${2:-build}
bash scripts/install-deps.sh unzip

work=$windows/package-test
rm -rf "$work"
mkdir -p "$work"
passed=0
pass() {
  passed=$((passed + 1))
  echo "ok: $1"
}
run_logged() { # log, command...: the log is shown when the command fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

run_logged "$work/cpack.log" cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$work/zip"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
zip=$work/zip/tarq-demo-$version-win64.zip
[ "$(ls "$work"/zip/*.zip)" = "$zip" ]
pass "cpack -G ZIP gives $(basename "$zip")"

top=tarq-demo-$version-win64
diff -u <(sed "s|^|$top/|" tests/package/zip-files.txt) \
  <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
pass "the zip holds the kit's files in one folder, and nothing else"

for text in README.txt LICENSE.txt recorder/README.txt; do
  lines=$(unzip -p "$zip" "$top/$text" | wc -l)
  [ "$(unzip -p "$zip" "$top/$text" | grep -c $'\r$')" -eq "$lines" ] && [ "$lines" -gt 0 ] ||
    { echo "$text: not every line ends in CR LF"; exit 1; }
done
unzip -p "$zip" "$top/README.txt" | grep -q $'^SPDX-License-Identifier: MIT'
unzip -p "$zip" "$top/LICENSE.txt" | grep -q $'^Copyright (c) 2026 The tarq-demo developers\r$'
pass "README.txt, LICENSE.txt and the recorder's note are in Windows lines; MIT named"

folder=$(mktemp -d "$work/unpacked.XXXX")
unzip -q "$zip" -d "$folder"
TARQ_ZIP_FOLDER=$folder/$top TARQ_WINE_RUN=$windows/wine-run \
  run_logged "$work/zip-tests.log" "$linux/tests/package/zip_tests"
pass "unpacked: tarq-demo.exe runs under Wine, Ctrl+C ends it with 0; the recorder records a run"

echo "zip: $passed passed, 0 failed"
